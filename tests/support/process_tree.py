"""A process and its descendants, what memory they hold, and their end, as the tests and benchmarks see them."""
import time


def descendants(pid):
    """`pid` and every process below it."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        found.append(parent)
        try:
            with open("/proc/%d/task/%d/children" % (parent, parent)) as children:
                todo.extend(int(child) for child in children.read().split())
        except OSError:
            pass
    return found


def rollup_kb(pid, fields):
    total = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as rollup:
            for line in rollup:
                if line.split(":")[0] in fields:
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def pss_kb(pid):
    return rollup_kb(pid, ("Pss",))


def private_kb(pid):
    """Pages no other process maps: unlike PSS, they do not change with what else runs on the machine."""
    return rollup_kb(pid, ("Private_Clean", "Private_Dirty"))


def resident_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def wait_for_exit(pid, timeout):
    """Waits up to `timeout` seconds until process `pid` has ended: gone, or a zombie nobody has reaped yet."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as stat:
                if stat.read().split(")")[-1].split()[0] == "Z":
                    return
        except OSError:
            return
        time.sleep(0.05)
    raise AssertionError("process %d did not end" % pid)
