#!/usr/bin/python3
"""A bare WebKitGTK window, the stream benchmark's floor: one 800x600 window whose whole
client area is one web view with the engine's defaults, the policy of the column and media
allowed to play without a gesture, nothing else.

    bare_view.py <url> <always|never> <data folder>
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402

url, policy, data = sys.argv[1:4]
manager = WebKit2.WebsiteDataManager(base_data_directory=data, base_cache_directory=data)
context = WebKit2.WebContext.new_with_website_data_manager(manager)
settings = WebKit2.Settings()
settings.set_hardware_acceleration_policy(
    WebKit2.HardwareAccelerationPolicy.ALWAYS if policy == "always" else WebKit2.HardwareAccelerationPolicy.NEVER
)
settings.set_media_playback_requires_user_gesture(False)
view = WebKit2.WebView(web_context=context, settings=settings)
window = Gtk.Window(title="bare")
window.set_default_size(800, 600)
window.add(view)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.load_uri(url)
Gtk.main()
