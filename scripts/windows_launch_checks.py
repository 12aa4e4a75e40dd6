#!/usr/bin/env python3
"""The checks of the Windows launch check on what a launch under Wine left: the stand-in game's
report of how it was started, the settings file, and the files left behind. Each check prints one
line, "PASS <what>" or "FAIL <what> (<why>)"; the calling script counts them. Windows paths are
looked up through the Wine prefix's drive links (dosdevices/<letter>:).

  windows_launch_checks.py game <prefix> <report> <APPDATA> <working folder> <held file>
                                <API root> <player> <RAM word>
  windows_launch_checks.py settings <prefix> <APPDATA> <e-mail> <password>
  windows_launch_checks.py leftovers <folder>...
"""
import base64
import json
import os
import re
import sys

MINECRAFT_FOLDER = ".minecraft_custom"
RUNTIME = r"runtime\java-runtime-gamma\windows-x64\java-runtime-gamma\bin\javaw.exe"
GAME_MAIN_CLASS = "corvane.fixture.forge.boot.BootMain"
WINDOWS_RULE_ARGUMENT = (
    "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump")
WINDOWS_LIBRARY = "windows-only-1.0.jar"
OTHER_SYSTEMS_LIBRARIES = ("linux-only-1.0.jar", "osx-only-1.0.jar")
WINDOWS_NATIVE = ("corvanefixture.dll", b"corvane fixture native for windows\r\n")
MODS = ["corvane-core-1.0.jar", "demo helper 1.2.jar", "한글-모드.jar"]

results = []


def check(passed, what, why=""):
    results.append(passed)
    print(("PASS " + what) if passed else ("FAIL " + what + (" (" + why + ")" if why else "")))


def same_path(a, b):
    """Windows compares paths without regard to case or to the kind of slash."""
    return a.replace("/", "\\").rstrip("\\").casefold() == b.replace("/", "\\").rstrip("\\").casefold()


def is_windows_absolute(path):
    return re.match(r"^[A-Za-z]:[\\/]", path) is not None


def unix_path(prefix, windows_path):
    """Where a drive-letter path of the prefix is on this machine, its letter case as Windows'."""
    if not is_windows_absolute(windows_path):
        return None
    current = os.path.join(prefix, "dosdevices", windows_path[0].lower() + ":")
    for part in re.split(r"[\\/]+", windows_path[3:]):
        if not part:
            continue
        exact = os.path.join(current, part)
        if os.path.lexists(exact):
            current = exact
            continue
        try:
            matches = [n for n in os.listdir(current) if n.casefold() == part.casefold()]
        except OSError:
            return None
        if not matches:
            return None
        current = os.path.join(current, matches[0])
    return current


def exists(prefix, windows_path):
    found = unix_path(prefix, windows_path)
    return found is not None and os.path.exists(found)


def read_report(path):
    report = {"arg": [], "handle": [], "mod": []}
    with open(path, encoding="utf-8") as file:
        for line in file.read().split("\n"):
            if not line:
                continue
            key, _, value = line.partition("\t")
            if key in ("arg", "mod"):
                report[key].append(value)
            elif key == "handle":
                report["handle"].append(value.split("\t"))
            else:
                report[key] = value
    return report


def value_after(args, name):
    if name in args and args.index(name) + 1 < len(args):
        return args[args.index(name) + 1]
    return None


def check_game(prefix, report_path, appdata, working_folder, held_file, api_root, player, ram):
    report = read_report(report_path)
    args = report["arg"]
    game_dir = appdata + "\\" + MINECRAFT_FOLDER
    runtime_java = game_dir + "\\" + RUNTIME

    check(same_path(report.get("program", ""), runtime_java),
          "the game runs as javaw.exe of the windows-x64 runtime under %APPDATA%\\" + MINECRAFT_FOLDER,
          "it is " + report.get("program", "(none)"))
    check(bool(args) and same_path(args[0], runtime_java),
          "the command's first element names that javaw.exe", args[0] if args else "no arguments")
    check(same_path(report.get("appdata", ""), appdata),
          "the game got the player's APPDATA", "it got " + report.get("appdata", "(none)"))
    check(same_path(report.get("working_folder", ""), working_folder),
          "the game works in the launcher's working folder",
          "it works in " + report.get("working_folder", "(none)"))

    # The launcher's own three JVM arguments, in their order, just before the main class.
    heap = [i for i, a in enumerate(args) if a.startswith("-Xmx")]
    ordered = (len(heap) == 1 and heap[0] + 3 < len(args) and args[heap[0] + 1] == "-Xms2G"
               and args[heap[0] + 2].startswith("-javaagent:")
               and args[heap[0] + 3] == GAME_MAIN_CLASS)
    check(ordered, "-Xmx, -Xms2G and -javaagent come in that order, just before the main class",
          " ".join(args[heap[0]:heap[0] + 4]) if heap else "no -Xmx")
    check(heap != [] and args[heap[0]] == "-Xmx" + ram + "G",
          "-Xmx is the settings' RAM choice (-Xmx" + ram + "G)",
          args[heap[0]] if heap else "no -Xmx")
    check("-XstartOnFirstThread" not in args, "no macOS-only argument")
    check(WINDOWS_RULE_ARGUMENT in args, "the version's Windows-only JVM argument is there")

    agent = next((a[len("-javaagent:"):] for a in args if a.startswith("-javaagent:")), "")
    agent_path, sep, agent_option = agent.rpartition("=")
    check(sep == "=" and agent_option == api_root,
          "the injector gets the auth API root as its option", agent or "no -javaagent")
    check(is_windows_absolute(agent_path) and same_path(agent_path,
                                                        working_folder + "\\authlib-injector.jar")
          and exists(prefix, agent_path),
          "-javaagent names authlib-injector.jar in the working folder by its absolute path",
          agent_path)

    classpath = value_after(args, "-cp") or ""
    entries = classpath.split(";")
    check(len(entries) > 2 and all(is_windows_absolute(e) for e in entries),
          "the class path is drive-letter paths separated by ';' (" + str(len(entries)) + ")",
          classpath[:200])
    names = [re.split(r"[\\/]", e)[-1] for e in entries]
    check(WINDOWS_LIBRARY in names and not any(n in names for n in OTHER_SYSTEMS_LIBRARIES),
          "the class path holds the Windows-only library and no other system's", ", ".join(names))

    # Every path the command hands over, as the game would open it.
    paths = list(entries) + [agent_path]
    for option in ("-Djava.library.path=", "-DlibraryDirectory=", "-Dlog4j.configurationFile="):
        paths += [a[len(option):] for a in args if a.startswith(option)]
    paths += (value_after(args, "-p") or "").split(";")
    for option in ("--gameDir", "--assetsDir"):
        paths.append(value_after(args, option) or "")
    bad = [p for p in paths if not (is_windows_absolute(p) and exists(prefix, p))]
    check(not bad, "every path of the command (" + str(len(paths)) +
          ") is a Windows path that exists", "; ".join(bad[:5]))
    check(not any(a.startswith("/") for a in args), "no argument is a Unix path")
    check(same_path(value_after(args, "--gameDir") or "", game_dir),
          "--gameDir is %APPDATA%\\" + MINECRAFT_FOLDER, value_after(args, "--gameDir") or "none")

    natives = next((a[len("-Djava.library.path="):] for a in args
                    if a.startswith("-Djava.library.path=")), "")
    native_file = unix_path(prefix, natives + "\\" + WINDOWS_NATIVE[0]) if natives else None
    native_ok = native_file is not None and os.path.isfile(native_file) and \
        open(native_file, "rb").read() == WINDOWS_NATIVE[1]
    check(native_ok, "the Windows natives are unpacked into the natives folder", natives)

    # Empty arguments must arrive as empty arguments, not vanish from the command line.
    check(value_after(args, "--clientId") == "" and value_after(args, "--xuid") == ""
          and value_after(args, "--userType") is not None,
          "empty arguments arrive as empty arguments")
    check(value_after(args, "--username") == player and bool(value_after(args, "--accessToken"))
          and bool(value_after(args, "--uuid")),
          "the game got the signed-in player " + player + " with a token and id")
    check(report["mod"] == MODS, "the game folder holds the three mods", ", ".join(report["mod"]))

    standard = set(report.get("standard", "").split("\t"))
    leaked = [h for h in report["handle"] if len(h) >= 3 and h[2] == "inheritable"
              and h[0] not in standard]
    check(not leaked, "the game inherited no handle besides its standard ones ("
          + str(len(report["handle"])) + " handles at its start)",
          "; ".join(" ".join(h) for h in leaked[:5]))
    held_name = re.split(r"[\\/]", held_file)[-1].casefold()
    held = [h for h in report["handle"] if len(h) >= 4 and h[3].casefold().endswith(held_name)]
    check(not held, "the handle the launcher was started with did not reach the game",
          "; ".join(" ".join(h) for h in held))
    return report


def check_settings(prefix, appdata, email, password):
    path = unix_path(prefix, appdata + "\\" + MINECRAFT_FOLDER + "\\launcher_settings.json")
    check(path is not None and os.path.isfile(path),
          "the settings file is %APPDATA%\\" + MINECRAFT_FOLDER + "\\launcher_settings.json")
    if path is None or not os.path.isfile(path):
        return
    data = open(path, "rb").read()
    lines = data.split(b"\n")
    check(data.count(b"\n") > 1 and all(line.endswith(b"\r") for line in lines[:-1])
          and b"\r" not in lines[-1],
          "its lines end in CR LF", repr(data[:80]))
    encoded = base64.b64encode(password.encode()).decode()
    check(password.encode() not in data and encoded.encode() not in data,
          "it holds no password, plain or encoded")
    try:
        settings = json.loads(data.decode("utf-8"))
    except ValueError as error:
        check(False, "it is JSON", str(error))
        return
    check(settings.get("remember_me") in (True, "True", "true", 1)
          and settings.get("email") == email,
          "it remembers the e-mail (the box was ticked)", json.dumps(settings, ensure_ascii=False))
    # The heap the launch asks for, as the launcher reads the choice: its first word, or 4.
    print("RAM " + (str(settings.get("ram", "")).split() or ["4"])[0])


def check_leftovers(folders):
    found = []
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            for name in dirs + files:
                if name.startswith(".corvane-") or name.startswith("corvane-forge-") \
                        or name.endswith(".writing"):
                    found.append(os.path.join(root, name))
    check(not found, "nothing left behind: no partial files, no work folders",
          "; ".join(found[:5]))


def main():
    if len(sys.argv) == 10 and sys.argv[1] == "game":
        check_game(*sys.argv[2:])
    elif len(sys.argv) == 6 and sys.argv[1] == "settings":
        check_settings(*sys.argv[2:])
    elif len(sys.argv) >= 3 and sys.argv[1] == "leftovers":
        check_leftovers(sys.argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
