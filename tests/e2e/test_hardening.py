"""What the program refuses or keeps to itself, against the real engine: downloads a page
starts, a burst of requests for the app's own files, and the modes of the folders that hold
the notes database, the web cache and the settings."""

import os
import stat

from conftest import APP_ID, PRODUCT, visible_windows, wait_for
from support_app import app_session, home_env, wait_page_ready  # noqa: F401

# Starts a download the way a page can without asking anyone: a script-made link to a blob.
_DOWNLOAD = """
const done = arguments[arguments.length - 1];
const link = document.createElement('a');
link.href = URL.createObjectURL(new Blob(['secret notes'], {type: 'text/plain'}));
link.download = arguments[0];
document.body.appendChild(link);
link.click();
done(true);
"""

_BURST = """
const done = arguments[arguments.length - 1];
const paths = ['/', '/index.html', '/missing-file'];
const calls = [];
for (let i = 0; i < arguments[0]; i++) {
  calls.push(fetch(paths[i % paths.length] + '?n=' + i, {cache: 'no-store'})
    .then(r => r.arrayBuffer().then(b => r.status + ':' + (b.byteLength > 0))));
}
Promise.all(calls).then(done, e => done('failed: ' + e));
"""


def _files_under(folder):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.join(root, n) for n in names if "secret" in n or n.endswith(".txt")]
    return found


def test_a_page_cannot_download_into_the_users_folders(app_session, home, tmp_path):
    session = app_session()
    wait_page_ready(session)
    for name in ("secret-1.txt", "secret-2.txt"):
        assert session.execute_async(_DOWNLOAD, name) is True
    # The engine decides about a download before the page's next call to the shell is answered;
    # a few round trips make sure both attempts have been through it.
    for _ in range(5):
        assert session.invoke("app_ready") == ("ok", None)
    assert _files_under(home) == []
    assert _files_under(tmp_path / "xdg-data") == []


def test_many_requests_at_once_are_all_served(app_session):
    session = app_session()
    wait_page_ready(session)
    answers = session.execute_async(_BURST, 600)
    assert isinstance(answers, list), answers
    # The page itself for "/" and "/index.html"; an unknown path falls back to the page too.
    assert set(answers) == {"200:true"}, sorted(set(answers))
    # The program is still there and still answers.
    assert session.invoke("app_info")[0] == "ok"


def _mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def test_storage_folders_are_the_owners_alone(launch, app_env, tmp_path):
    data = tmp_path / "xdg-data" / APP_ID
    cache = tmp_path / "xdg-cache" / APP_ID
    settings = tmp_path / "xdg-config" / APP_ID
    # An older run left the settings folder open to everyone.
    settings.mkdir(parents=True)
    os.chmod(settings, 0o755)
    app = launch()
    wait_for(lambda: visible_windows(app_env["DISPLAY"], pid=app.pid, name=PRODUCT),
             "the main window")
    wait_for(lambda: data.is_dir() and cache.is_dir(), "the engine's data and cache folders")
    assert {str(p): oct(_mode(p)) for p in (data, cache, settings)} == {
        str(p): "0o700" for p in (data, cache, settings)}
