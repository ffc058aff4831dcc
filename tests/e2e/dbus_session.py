"""A private session bus for one test: a dbus-daemon of its own with no service activation,
so nothing of the machine's desktop answers in place of a test peer."""

import shutil
import subprocess

from harness import read_line, short_dir

class Bus:
    def __init__(self, address):
        self.address = address

    def has_owner(self, name):
        import dbus
        connection = dbus.bus.BusConnection(self.address)
        try:
            return bool(connection.name_has_owner(name))
        finally:
            connection.close()




def start_session_bus(log_path):
    """Starts dbus-daemon; returns (Bus, stop), where stop() ends it and removes its folder."""
    folder = short_dir("tessik-bus-")
    config = folder / "bus.conf"
    config.write_text(
        "<busconfig><type>session</type>"
        f"<listen>unix:dir={folder}</listen><auth>EXTERNAL</auth>"
        '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
        '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>')
    log = open(log_path, "wb")
    proc = subprocess.Popen(
        ["dbus-daemon", f"--config-file={config}", "--print-address=1", "--nofork"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, start_new_session=True)
    try:
        address = read_line(proc.stdout.fileno(), "dbus-daemon to start")
    except AssertionError:
        proc.kill()
        log.close()
        raise

    def stop():
        proc.terminate()
        proc.wait(10)
        log.close()
        shutil.rmtree(folder, ignore_errors=True)

    return Bus(address), stop
