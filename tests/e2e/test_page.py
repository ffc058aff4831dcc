"""The page in the real program's web view: it loads with no policy violation and nothing missing,
the two fonts are the ones used for text, and the desktop's dark theme gives the dark tokens.

What the app draws on the page changes with its screens (with no notes service here it shows a
start screen); these tests look only at the page itself: its files, fonts and design tokens.
WebDriver cannot read the console, so the page is loaded once more in a frame watched from its
first moment for policy violations, failed loads and uncaught errors.
"""

from conftest import WebDriver, require_program, require_webdriver, wait_for

LOADED = """
return document.readyState === 'complete' && location.pathname !== '' &&
  getComputedStyle(document.documentElement).getPropertyValue('--bg').trim() !== ''
"""

# The face list after both fonts were asked for with letters outside Basic Latin, whether the
# letters come from the fonts themselves, and what the page uses.
INSPECT = """
const done = arguments[arguments.length - 1]
const families = ['Bricolage Grotesque', 'Atkinson Hyperlegible Next']
const text = 'Crème Brûlée Łódź'
Promise.all(families.map(family => document.fonts.load(`16px "${family}"`, text))).then(() => {
  const root = getComputedStyle(document.documentElement)
  const canvas = document.createElement('canvas').getContext('2d')
  const width = (family, fallback, chars) => { canvas.font = `32px "${family}", ${fallback}`; return canvas.measureText(chars).width }
  done({
    origin: location.origin,
    faces: [...document.fonts].map(face => [face.family.replace(/"/g, ''), face.status]).sort(),
    check: families.map(family => document.fonts.check(`16px "${family}"`, text)),
    covered: families.map(family => [...'èûŁóź'].every(chars => width(family, 'monospace', chars) === width(family, 'serif', chars))),
    bodyFont: getComputedStyle(document.body).fontFamily,
    stylesheets: [...document.styleSheets].map(sheet => sheet.href && new URL(sheet.href).pathname),
    cookies: typeof window.TessikCookies?.open === 'function',
    icons: [...document.querySelectorAll('link[rel~="icon"], link[rel="apple-touch-icon"], link[rel="manifest"]')].map(link => link.getAttribute('href')),
    scheme: root.colorScheme,
    tokens: ['--bg', '--surface', '--fg', '--primary', '--c-red'].map(name => root.getPropertyValue(name).trim())
  })
}, error => done({ error: String(error) }))
"""

# The page once more in a frame of its own origin, watched from its first moment: the frame's
# first window is kept when it navigates to a page of the same origin, so listeners put on it
# now hear the new page's policy violations, failed loads and uncaught errors.
WATCH_FRAME = """
const done = arguments[arguments.length - 1]
const seen = []
const frame = document.createElement('iframe')
frame.src = location.origin + '/index.html'
frame.style.cssText = 'position:fixed;left:0;top:0;width:800px;height:600px;border:0'
document.body.append(frame)
const win = frame.contentWindow
win.addEventListener('securitypolicyviolation', event => seen.push('policy: ' + event.violatedDirective + ' ' + event.blockedURI), true)
win.addEventListener('error', event => {
  const target = event.target
  seen.push(target && target !== win && target.tagName
    ? 'failed: ' + target.tagName + ' ' + (target.src || target.href)
    : 'error: ' + event.message)
}, true)
win.__watched = true
frame.addEventListener('load', () => {
  const doc = frame.contentDocument
  const kept = frame.contentWindow === win && win.__watched === true
  doc.fonts.ready.then(() => done({ kept, seen, href: doc.location.pathname, sheets: doc.styleSheets.length }))
})
"""

# Every file the page names loads from the app's own origin.
FETCH_ALL = """
const done = arguments[arguments.length - 1]
const paths = arguments[0]
Promise.all(paths.map(path => fetch(path).then(reply => reply.blob().then(blob => [path, reply.status, reply.headers.get('content-type'), blob.size]))))
  .then(done, error => done(String(error)))
"""

PAGE_FILES = [
    "./img/favicon.ico", "./img/notes-icon.svg", "./img/apple-touch-icon.png", "./manifest.webmanifest",
    "./cookie-notice/cookie-notice.js", "./cookie-notice/cookie-notice.css",
    "./fonts/bricolage.ttf", "./fonts/atkinson-next.ttf", "./fonts/OFL-Bricolage.txt", "./fonts/OFL-Atkinson.txt",
    "./img/tessik-notes-light.svg", "./img/tessik-notes-dark.svg", "./img/mark.svg",
    "./img/icon-192.png", "./img/icon-512.png", "./img/maskable-512.png",
]


def open_page(session):
    wait_for(lambda: session.execute(LOADED), "the page and its stylesheet to load")
    return session.execute_async(INSPECT)


def test_page_loads_clean_with_its_fonts(webdriver):
    session = webdriver()
    seen = open_page(session)
    assert "error" not in seen, seen
    assert seen["faces"] == [["Atkinson Hyperlegible Next", "loaded"], ["Bricolage Grotesque", "loaded"]]
    assert seen["check"] == [True, True]
    assert seen["covered"] == [True, True]
    assert seen["bodyFont"].startswith('"Atkinson Hyperlegible Next"')
    assert seen["cookies"], "the cookie-settings script did not run"
    assert seen["icons"] == ["./img/favicon.ico", "./img/notes-icon.svg", "./img/apple-touch-icon.png", "./manifest.webmanifest"]
    # The web view keeps no timing entries for its own scheme, so the sheets tell what loaded.
    sheets = [path for path in seen["stylesheets"] if path]
    assert any(path.startswith("/assets/") and path.endswith(".css") for path in sheets), sheets
    assert "/cookie-notice/cookie-notice.css" in sheets
    assert seen["scheme"] == "light"
    assert seen["tokens"] == ["#f6f8fc", "#fff", "#1f2438", "#266bd9", "#faafa8"]

    watched = session.execute_async(WATCH_FRAME)
    assert watched["kept"], "the frame's window was replaced, so its load went unwatched"
    assert watched["seen"] == [], watched
    assert watched["href"] == "/index.html" and watched["sheets"] >= 2, watched

    answers = session.execute_async(FETCH_ALL, PAGE_FILES)
    assert isinstance(answers, list), answers
    for path, status, kind, size in answers:
        assert status == 200 and size > 0, (path, status, kind, size)
        # A path the table lacks would be answered with the page itself.
        assert kind != "text/html" or path.endswith(".webmanifest"), (path, kind)


def test_dark_desktop_theme_gives_the_dark_tokens(app_env, tmp_path):
    require_program()
    require_webdriver()
    driver = WebDriver({**app_env, "GTK_THEME": "Adwaita:dark"}, tmp_path / "webdriver-dark.log")
    session = None
    try:
        session = driver.new_session()
        wait_for(lambda: session.execute(LOADED), "the page and its stylesheet to load")
        wait_for(lambda: session.execute("return matchMedia('(prefers-color-scheme: dark)').matches"),
                 "the web view to prefer the dark scheme")
        look = session.execute("""
          const root = getComputedStyle(document.documentElement)
          return {
            scheme: root.colorScheme,
            tokens: ['--bg', '--surface', '--fg', '--primary', '--c-red'].map(name => root.getPropertyValue(name).trim()),
            body: getComputedStyle(document.body).backgroundColor
          }
        """)
        assert look == {"scheme": "dark", "tokens": ["#12162a", "#1a2036", "#eef2fa", "#5a93f0", "#77172e"],
                        "body": "rgb(18, 22, 42)"}
    finally:
        if session:
            try:
                session.delete()
            except Exception:
                pass
        driver.stop()

