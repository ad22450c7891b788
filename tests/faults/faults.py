"""The fault harness's driver: runs ROUNDS rounds (see rounds.py) from SEED, a few at a time,
and prints one summary line per fault kind: rounds, rounds whose fault happened, accepted
messages, messages in doubt, the findings (lost, doubled, partial, ghost, noticed, left over)
and the locks of killed programs that had to be aged and the files that only korvod's start
removed,
then every finding with the command that replays its round. Exits 1 when a finding of a
checked kind was made (all of them unless --tolerate names some).

  faults.py ROUNDS SEED [--jobs J] [--kind KIND] [--round I] [--keep] [--tolerate a,b]"""

import argparse
import json
import multiprocessing
import os
import shutil
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fault_tree import make_bin_dir  # noqa: E402
from rounds import KINDS, run_round  # noqa: E402

# noticed: recipients reported in a notice. The load has no unknown user and no retry limit
# is reached, so every notice is a bounce that should not have been. outlived: agents still
# running when a stopped korvod had ended, which its service manager would have killed.
FINDINGS = ("lost", "doubled", "partial", "ghost", "noticed", "left", "outlived")
COLUMNS = ("rounds", "fired", "messages", "doubt") + FINDINGS + ("aged", "restart")

_bin_dir = None


def _init(bin_dir):
    global _bin_dir
    _bin_dir = bin_dir


def _one(job):
    seed, index, kind, keep = job
    kind = kind or KINDS[index % len(KINDS)]
    try:
        return run_round(seed, index, _bin_dir, kind, keep)
    except Exception:  # a round that breaks is a finding of its own, not the end of the run
        return {"kind": kind, "variant": "error", "seed": seed, "index": index,
                "error": traceback.format_exc()}


def summarise(results):
    table = {}
    for r in results:
        row = table.setdefault(r["kind"], dict.fromkeys(COLUMNS, 0))
        if r.get("skipped"):
            continue
        row["rounds"] += 1
        row["fired"] += 1 if r.get("fired") else 0
        for c in COLUMNS[2:]:
            row[c] += r.get(c, 0) or 0
    return table


def print_table(table, out):
    out.write("%-18s" % "kind" + "".join("%9s" % c for c in COLUMNS) + "\n")
    total = dict.fromkeys(COLUMNS, 0)
    for kind in list(KINDS) + sorted(set(table) - set(KINDS)):
        if kind in table:
            row = table[kind]
            out.write("%-18s" % kind + "".join("%9d" % row[c] for c in COLUMNS) + "\n")
            for c in COLUMNS:
                total[c] += row[c]
    out.write("%-18s" % "all" + "".join("%9d" % total[c] for c in COLUMNS) + "\n")
    return total


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("rounds", type=int, nargs="?", default=40)
    p.add_argument("seed", nargs="?", default="1225")
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--kind", choices=KINDS)
    p.add_argument("--round", type=int, help="run only this round of the seed")
    p.add_argument("--keep", action="store_true", help="keep the trees of rounds with findings")
    p.add_argument("--tolerate", default="", help="findings reported but not failed on")
    p.add_argument("--json", help="write every round's result to this file")
    a = p.parse_args(argv)
    real_bin = os.environ.get("KORVO_BIN_DIR") or os.path.join(
        os.path.dirname(__file__), "..", "..", "build", "bin")
    indexes = [a.round] if a.round is not None else range(a.rounds)
    jobs = [(a.seed, i, a.kind, a.keep) for i in indexes]
    bin_dir = make_bin_dir(os.path.abspath(real_bin), tempfile.mkdtemp(prefix="korvo-faults-bin-"))
    try:
        with multiprocessing.Pool(a.jobs, _init, (bin_dir,)) as pool:
            results = pool.map(_one, jobs, chunksize=1)
    finally:
        shutil.rmtree(bin_dir, ignore_errors=True)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(results, f, indent=1)
    print("seed %s, %d rounds" % (a.seed, len(results)))
    print_table(summarise(results), sys.stdout)
    tolerated = {t for t in a.tolerate.split(",") if t}
    failed = False
    for r in results:
        bad = [k for k in FINDINGS if r.get(k)]
        if not bad and "error" not in r:
            continue
        if "error" in r or set(bad) - tolerated:
            failed = True
        print("\nround %s %s (%s): %s   replay: scripts/faults.sh 1 %s --round %s --kind %s%s"
              % (r["index"], r["kind"], r.get("variant"), ", ".join(bad) or "error", r["seed"],
                 r["index"], r["kind"], "  kept " + r["root"] if a.keep else ""))
        for line in r.get("details", [])[:12]:
            print("   " + line)
        if "error" in r:
            print(r["error"])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
