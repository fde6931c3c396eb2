# Sourced by the scripts that run Windows programs. Debian's wine64 puts Wine's programs in
# its library folder only (the `wine` and `wineserver` on the PATH come with other packages),
# so they are named from there.
wine_loader=/usr/lib/wine/wine64
wine_server=/usr/lib/wine/wineserver64
[ -x "$wine_server" ] || wine_server=/usr/lib/wine/wineserver
