"""The kelda window under WebKitWebDriver, for the tests that drive it as a person would."""
import os
import time

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options


def start_kelda_driver(kelda, arguments, log_path, timeout):
    """Starts `kelda --automation ARGUMENTS` under the driver and returns the driver once the window shows the
    skin's home page. Script calls may take `timeout` seconds, and so may the home page."""
    options = Options()
    options.binary_location = kelda
    # The driver matches the name the program gives its automation session.
    options.set_capability("browserName", "kelda")
    options.add_argument("--automation")
    for argument in arguments:
        options.add_argument(argument)
    driver = webdriver.WebKitGTK(options=options, service_log_path=log_path)
    try:
        driver.set_script_timeout(timeout)
        deadline = time.monotonic() + timeout
        while not driver.current_url.endswith("/MRQ/index.html"):
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for the home page; the window shows " + driver.current_url)
            time.sleep(0.1)
    except BaseException:
        driver.quit()
        raise
    return driver


def save_painted_screenshot(driver, path):
    """Saves a screenshot of the page once two animation frames have passed, so that it shows what the last
    change painted rather than an older frame; whether it was saved."""
    driver.execute_async_script(
        "var done = arguments[0]; requestAnimationFrame(function () { requestAnimationFrame(function () { done(); }); });")
    return driver.save_screenshot(path)


def private_home(root, **extra):
    """Gives this process (and so every kelda it starts) a home of its own below `root`, with the XDG folders
    in it and no runtime folder, plus the `extra` environment; the home's path."""
    home = os.path.join(root, "home")
    os.makedirs(home)
    os.environ.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
        "XDG_DOWNLOAD_DIR": os.path.join(home, "Downloads"),
        **extra,
    })
    os.environ.pop("XDG_RUNTIME_DIR", None)
    return home
