#!/usr/bin/env python3
"""Holds the host's rooms to what their build targets declare.

Each folder of host/ is a room; the build lists the rooms each one uses (ROOMS, lines of
"room: used used ..."). This check fails, naming the file and line, when a source of a room
includes a header of a room it does not use, when it names a host header by its file name alone
instead of its path from host/, when a folder of host/ is no declared room, and when the
declared rooms use one another in a cycle, and when the line "// Room: NAME. Uses: ..." at
the top of a room's main header is missing or says other than the build. Tests of a room (ROOM/tests/) may also include their
own folder's files by name. Folders given with --public-only (a module's tests, a binding)
may include no host header at all: they are built on the public API.

  check_rooms.py --source DIR --rooms ROOMS [--public-only DIR ...]
"""
import argparse
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
# The line at the top of a room's main header that tells a reader what the room may use.
USES_LINE = re.compile(r"^// Room: (\w+)\. Uses: (.*)\.$", re.MULTILINE)
SOURCES = {".h", ".hpp", ".cpp", ".cc"}
OPEN_TO_ALL = {"base"}  # the value types and the error every room throws


def read_rooms(path):
    """The declared rooms, each with the set of rooms it uses."""
    rooms = {}
    for number, line in enumerate(Path(path).read_text().splitlines(), 1):
        if not line.strip():
            continue
        name, sep, uses = line.partition(":")
        if not sep or not name.strip():
            raise SystemExit(f"{path}:{number}: expected 'room: used ...'")
        rooms[name.strip()] = set(uses.split())
    return rooms


def cycle(rooms):
    """A cycle of the declared rooms as a list of names (first == last), or None."""
    state = {}

    def visit(room, trail):
        state[room] = "open"
        for used in sorted(rooms.get(room, ())):
            if state.get(used) == "open":
                return trail[trail.index(used):] + [used]
            if used not in state:
                found = visit(used, trail + [used])
                if found:
                    return found
        state[room] = "done"
        return None

    for room in sorted(rooms):
        if room not in state:
            found = visit(room, [room])
            if found:
                return found
    return None


def reachable(rooms, room):
    """The room and every room it uses, directly or through others."""
    seen, todo = set(), [room]
    while todo:
        current = todo.pop()
        if current not in seen:
            seen.add(current)
            todo += rooms.get(current, ())
    return seen


def host_headers(host):
    """Every header under host/, by file name: what a bare include could have meant."""
    names = {}
    for header in host.rglob("*.h"):
        names.setdefault(header.name, []).append(header)
    return names


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.suffix in SOURCES and p.is_file())


def includes(path):
    text = path.read_text(errors="replace")
    for match in INCLUDE.finditer(text):
        yield text.count("\n", 0, match.start()) + 1, match.group(1)


def check_room_sources(source, rooms):
    host = source / "host"
    names = host_headers(host)
    faults = []
    for folder in sorted(p for p in host.iterdir() if p.is_dir()):
        room = folder.name
        if room not in rooms:
            faults.append(f"host/{room}/: a folder of host/ that the build declares no room for")
            continue
        allowed = rooms[room] | OPEN_TO_ALL | {room}
        # A room's tests link the whole library: they may reach what its rooms use in turn.
        tested = reachable(rooms, room) | OPEN_TO_ALL
        faults += check_uses_line(folder, source, rooms)
        for path in sources(folder):
            relative = path.relative_to(source)
            in_tests = "tests" in path.relative_to(folder).parts
            for line, name in includes(path):
                where = f"{relative}:{line}"
                first = name.split("/")[0]
                if (host / name).is_file() and first in rooms:
                    if first not in (tested if in_tests else allowed):
                        faults.append(f"{where}: includes {name}, but room {room} does not use {first} "
                                      f"(it uses: {' '.join(sorted(rooms[room])) or 'nothing'})")
                    continue
                if in_tests and (path.parent / name).is_file():
                    continue  # a test's own folder
                if (path.parent / name).is_file() or Path(name).name in names:
                    faults.append(f"{where}: includes \"{name}\" by file name; name host headers by "
                                  "their path from host/, as \"core/vessel_host.h\"")
    return faults


def check_uses_line(folder, source, rooms):
    """The room's own word on what it uses, which must be the build's."""
    room = folder.name
    found = [(path, match) for path in sources(folder) if "tests" not in path.relative_to(folder).parts
             for match in USES_LINE.finditer(path.read_text(errors="replace"))]
    declared = ", ".join(sorted(rooms[room])) or "nothing"
    if len(found) != 1:
        return [f"host/{room}/: {len(found)} lines '// Room: {room}. Uses: {declared}.' (one, in its main header)"]
    path, match = found[0]
    said = ", ".join(sorted(u.strip() for u in match.group(2).split(",") if u.strip() != "nothing")) or "nothing"
    line = path.read_text(errors="replace").count("\n", 0, match.start()) + 1
    if match.group(1) != room or said != declared:
        return [f"{path.relative_to(source)}:{line}: says room {match.group(1)} uses {said}; "
                f"the build says {room} uses {declared}"]
    return []


def check_public_only(source, folders):
    host = source / "host"
    faults = []
    for folder in folders:
        for path in sources(source / folder):
            for line, name in includes(path):
                if (host / name).is_file() or (path.parent / name).resolve().is_relative_to(host.resolve()):
                    faults.append(f"{path.relative_to(source)}:{line}: includes the host's own {name}; "
                                  f"{folder} is built on the public API (<vesselhost/...>) only")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, type=Path, help="the source tree")
    parser.add_argument("--rooms", required=True, type=Path, help="the build's list of rooms")
    parser.add_argument("--public-only", nargs="*", default=[], help="folders built on the public API only")
    args = parser.parse_args()
    rooms = read_rooms(args.rooms)
    faults = []
    for room, uses in sorted(rooms.items()):
        for used in sorted(uses - rooms.keys()):
            faults.append(f"{args.rooms}: room {room} uses {used}, which is no room")
    found = cycle(rooms)
    if found:
        faults.append(f"{args.rooms}: the rooms use one another in a cycle: {' -> '.join(found)}")
    faults += check_room_sources(args.source, rooms)
    faults += check_public_only(args.source, args.public_only)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} fault(s) in the rooms of host/", file=sys.stderr)
        return 1
    print(f"{len(rooms)} rooms, no cycle, every include among the rooms each uses")
    return 0


if __name__ == "__main__":
    sys.exit(main())
