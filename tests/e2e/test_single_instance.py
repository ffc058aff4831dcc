"""One running instance per session bus; a second launch hands over and ends."""

import pytest

from conftest import PRODUCT, SINGLE_INSTANCE_NAME, visible_windows, wait_for


@pytest.mark.parametrize("second_args", [(), ("--hidden",)], ids=["plain", "hidden"])
def test_second_launch_exits_0_and_the_first_shows_its_window(
        launch, session_bus, tray_host, xvfb, second_args):
    first = launch("--hidden")
    wait_for(lambda: session_bus.has_owner(SINGLE_INSTANCE_NAME), "the first launch's bus name")
    tray_host.wait_item()  # setup is done: the main window exists
    assert visible_windows(xvfb, pid=first.pid, name=PRODUCT) == []

    second = launch(*second_args)
    assert second.wait() == 0, second.output()
    assert first.alive()
    wait_for(lambda: visible_windows(xvfb, pid=first.pid, name=PRODUCT),
             "the first launch's window to come forward")
    assert first.alive()


def test_without_a_session_bus_two_launches_run_side_by_side(launch, base_env, xvfb):
    first = launch(env=base_env)
    second = launch(env=base_env)
    wait_for(lambda: visible_windows(xvfb, pid=first.pid, name=PRODUCT)
             and visible_windows(xvfb, pid=second.pid, name=PRODUCT),
             "both launches to show a window")
    assert first.alive(), first.output()
    assert second.alive(), second.output()
