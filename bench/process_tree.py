"""A process and its descendants, and what memory they hold, as the window benchmarks measure it."""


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
