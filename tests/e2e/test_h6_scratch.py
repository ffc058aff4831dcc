import json, subprocess
from conftest import *

def test_explore(webdriver, xvfb, tray_host, notifications):
    s = webdriver()
    print("handles", s.window_handles())
    print("title", s._call("GET", "/title"))
    print("url", s._call("GET", "/url"))
    print("rect", s._call("GET", "/window/rect"))
    print(s.execute("return document.documentElement.outerHTML"))
    print(s.execute_async("const d=arguments[0]; fetch('/index.html').then(r=>d([...r.headers])).catch(e=>d(String(e)))"))
    print(s.execute_async("const d=arguments[0]; __SHELL__.core.invoke('app_info').then(v=>d(['ok',v]),e=>d(['err',e]))"))
    print(xdotool(xvfb, "search", "--name", "Tessik").stdout)
    for w in xdotool(xvfb, "search", "--name", "Tessik").stdout.split():
        print(xdotool(xvfb, "getwindowgeometry", w).stdout)
        print(subprocess.run(["xprop","-display",xvfb,"-id",w], capture_output=True, text=True).stdout)
    try:
        print("setrect", s._call("POST", "/window/rect", {"width": 100, "height": 100}))
    except Exception as e:
        print("setrect err", e)
    print("rect", s._call("GET", "/window/rect"))
