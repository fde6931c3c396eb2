"""Writes stubs.hpp for the stand-in runtime: for each interface named on the command line, a
class Stub<Interface> that answers every method of the interface (and of the interfaces it
extends) with E_NOTIMPL after noting the call, so the stand-in overrides only what the program
uses and a call to anything else shows in the record.

    stubs.py WebView2.h stubs.hpp ICoreWebView2 ICoreWebView2Controller ..."""
import re
import sys


def interfaces(header):
    """Interface name -> (base name, [(method name, parameter text)]) from the C++ section."""
    found = {}
    pattern = re.compile(r"MIDL_INTERFACE\(\"[0-9a-fA-F-]+\"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{(.*?)\n\s*\};",
                         re.S)
    for name, base, body in pattern.findall(header):
        methods = []
        for method, params in re.findall(r"virtual[^;]*?HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0;",
                                         body, re.S):
            params = re.sub(r"/\*.*?\*/", "", params)
            params = " ".join(params.split())
            methods.append((method, params))
        found[name] = (base, methods)
    return found


def main():
    header_path, out_path, *names = sys.argv[1:]
    with open(header_path, encoding="utf-8", errors="replace") as f:
        table = interfaces(f.read())
    out = ["// Written by stubs.py from the SDK's header; not edited by hand.", "#pragma once", ""]
    for name in names:
        chain = []
        at = name
        while at in table:
            chain.append(at)
            at = table[at][0]
        if not chain:
            sys.exit(f"stubs.py: no interface {name} in {header_path}")
        out.append(f"template <typename Base>")
        out.append(f"class Stub{name} : public Base {{")
        out.append(" public:")
        for iface in reversed(chain):
            for method, params in table[iface][1]:
                out.append(f"  HRESULT STDMETHODCALLTYPE {method}({params}) override {{")
                out.append(f"    this->note(\"{name}.{method} (not implemented)\");")
                out.append("    return E_NOTIMPL;")
                out.append("  }")
        out.append("};")
        out.append("")
    with open(out_path, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
