#!/usr/bin/env python3
"""Writes bench/results/link.md, link.json and link.svg from bench/link-run.

    report.py --results DIR OUT...

Each OUT is the out/ directory of one bench/link-run (its meta.json says
which shapes and cases it ran where); two runs that split the host and the
Wine shapes between them make one report."""
import argparse
import glob
import json
import os
import statistics
from collections import Counter

LABELS = ["vopx", "floor", "cmd-shim", "cmd-shim-bounded"]
NAMES = {
    "host": {"vopx": "vopx", "floor": "floor", "cmd-shim": "cmd-shim", "cmd-shim-bounded": "cmd-shim, bounded"},
    "wine": {"vopx": "vopx.exe", "floor": "floor (floor_win.exe)", "cmd-shim": "cmd-shim (node.exe)",
             "cmd-shim-bounded": "cmd-shim, bounded (node.exe)"},
}
FLOOR = ("The floor is the least work of a link (the floor programs beside the project, built at run time): "
         "every package.json and bin head read, the records written and put on the disk, one launcher copy "
         "hard-linked; cold with nothing there, warm the stamps of what a change would show. "
         "vopx / floor is the goal's measure.")
CASE_NAMES = {"cold": "cold", "unchanged": "nothing changed", "package": "one package"}
CAVEAT = ("cmd-shim's figures include node's start and reading the tree (every package.json), "
          "which npm has in memory when it links; vopx's include reading the tree too.")


def shape_words(shape):
    if shape == "real":
        return "the real tree"
    kind, k = shape.split("-")
    return f"whole-tree copies ×{k}" if kind == "copies" else f"bins-only ×{k} (one .bin)"


def read_jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def summarise_errors(out, place, shape, case, label):
    mode = {"cmd-shim": "all", "cmd-shim-bounded": "limit"}.get(label)
    if not mode:
        return {}
    path = os.path.join(out, f"errors-{place}-{shape}-{case}-{mode}.txt")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        lines = [line.strip() for line in f if line.strip()]
    codes = Counter(line.split(":", 1)[0] for line in lines)
    return {code: {"runs": n, "example": next(l for l in lines if l.startswith(code))} for code, n in codes.items()}


def load(outs):
    report = {"meta": [], "trees": {}, "host": {}, "wine": {}, "refusals": {}}
    for out in outs:
        with open(os.path.join(out, "meta.json")) as f:
            meta = json.load(f)
        report["meta"].append(meta)
        checks = {p: read_jsonl(os.path.join(out, f"checks-{p}.jsonl")) for p in ("host", "wine")}
        for place in ("host", "wine"):
            for shape in meta[f"{place}_shapes"]:
                shape_dir = os.path.join(meta["shapes_dir"], shape)
                with open(os.path.join(shape_dir, "manifest.json")) as f:
                    manifest = json.load(f)
                refused = {}
                if os.path.exists(os.path.join(shape_dir, "refused-vopx.json")):
                    with open(os.path.join(shape_dir, "refused-vopx.json")) as f:
                        refused = json.load(f)
                refused_count = sum(len(v) for v in refused.values())
                known = shape in report["trees"]
                if not known or os.path.exists(os.path.join(shape_dir, "refused-vopx.json")):
                    report["trees"][shape] = {
                        "what": shape_words(shape), "packages": manifest["packages"], "bins": manifest["bins"],
                        "bin_dirs": manifest["bin_dirs"], "refused_by_vopx": refused_count,
                        "one_package": manifest["one_package"]["location"],
                    }
                reasons = os.path.join(out, f"refused-{shape}.txt")
                if os.path.exists(reasons):
                    with open(reasons) as f:
                        report["refusals"][shape] = [line.rstrip("\n") for line in f if line.strip()]
                made = {"vopx": manifest["bins"] - refused_count, "floor": manifest["bins"] - refused_count,
                        "cmd-shim": manifest["bins"], "cmd-shim-bounded": manifest["bins"]}
                cases = report[place].setdefault(shape, {})
                for case in meta["cases"]:
                    path = os.path.join(out, f"hyperfine-{place}-{shape}-{case}.json")
                    if not os.path.exists(path):
                        continue
                    try:
                        with open(path) as f:
                            results = json.load(f)["results"]
                    except json.JSONDecodeError:  # a run still writing it
                        continue
                    entry = {}
                    if case == "package":  # the cost per bin of the one package's bins
                        ones = len(manifest["one_package"]["bins"])
                        made_here = {label: ones for label in made}
                    else:
                        made_here = made
                    na = os.path.exists(os.path.join(out, f"na-{place}-{shape}")) and case == "package"
                    for r in results:
                        label = r["command"]
                        times = [t * 1000 for t in r["times"]]
                        allowed = {0, 1} if label == "vopx" and refused_count else {0}
                        verdicts = [c for c in checks[place]
                                    if c["shape"] == shape and c["label"] == label and c["case"] == case]
                        bad = [c for c in verdicts if not c["ok"]]
                        entry[label] = {
                            "median_ms": statistics.median(times), "min_ms": min(times), "max_ms": max(times),
                            "mean_ms": statistics.mean(times), "runs": len(times),
                            "per_bin_us": statistics.median(times) * 1000 / made_here[label],
                            "bins_made": made_here[label],
                            "failed_runs": sum(1 for c in r["exit_codes"] if c not in allowed),
                            "checked_runs": len(verdicts), "incomplete_runs": len(bad),
                            "problems": bad[0]["problems"][:3] if bad else [],
                            "errors": summarise_errors(out, place, shape, case, label),
                        }
                        entry[label]["complete"] = entry[label]["failed_runs"] == 0 and not bad
                    if na:
                        entry["vopx"] = {"n/a": "vopx answered exit status 2: it has no one-package option"}
                    cases[case] = entry
                    meta.setdefault("measured", {}).setdefault(place, [])
                    if shape not in meta["measured"][place]:
                        meta["measured"][place].append(shape)
    return report


def med(report, place, shape, case, label):
    c = report[place].get(shape, {}).get(case, {}).get(label)
    return c.get("median_ms") if c else None


def ratio(a, b):
    return a / b if a is not None and b else None


def ratios(report):
    out = {}
    for place in ("host", "wine"):
        for shape in [s for s, cases in report[place].items() if cases]:
            m = lambda case, label: med(report, place, shape, case, label)
            out.setdefault(place, {})[shape] = {
                "cold: vopx / floor": ratio(m("cold", "vopx"), m("cold", "floor")),
                "nothing changed: vopx / floor": ratio(m("unchanged", "vopx"), m("unchanged", "floor")),
                "cold: cmd-shim / vopx": ratio(m("cold", "cmd-shim"), m("cold", "vopx")),
                "cold: cmd-shim, bounded / vopx": ratio(m("cold", "cmd-shim-bounded"), m("cold", "vopx")),
                "nothing changed: cmd-shim / vopx": ratio(m("unchanged", "cmd-shim"), m("unchanged", "vopx")),
                "vopx: nothing changed / cold": ratio(m("unchanged", "vopx"), m("cold", "vopx")),
                "cmd-shim: nothing changed / cold": ratio(m("unchanged", "cmd-shim"), m("cold", "cmd-shim")),
                "one package: vopx / cmd-shim": ratio(m("package", "vopx"), m("package", "cmd-shim")),
            }
    return out


# The goals of the work on a fast cold link: vopx within these of the floor
# (the real tree), and at least these times as fast as npm's on every tree.
FLOOR_GOAL = {"host": 1.3, "wine": 1.2}
PEER_GOAL = {"host": 8.0, "wine": 4.0}
LINEAR_GOAL = 1.2  # µs per bin on the largest tree of a kind / on the real tree


def goal(report, r):
    """The targets, each with its measured value."""
    lines = []
    for place in ("host", "wine"):
        values = r.get(place, {})
        if "real" in values:
            v = values["real"]["cold: vopx / floor"]
            lines.append({"what": f"{place}, real: cold, vopx / floor ≤ {FLOOR_GOAL[place]:g}", "value": v,
                          "met": v is not None and v <= FLOOR_GOAL[place]})
        for shape, shape_values in values.items():
            v = shape_values["cold: cmd-shim / vopx"]
            complete = report[place][shape].get("cold", {}).get("cmd-shim", {}).get("complete", True)
            if not complete:  # cmd-shim failed: measure against its bounded variant
                v = shape_values["cold: cmd-shim, bounded / vopx"]
            target = PEER_GOAL[place]
            lines.append({"what": f"{place}, {shape}: cold, cmd-shim / vopx ≥ {target:g}", "value": v,
                          "met": v is not None and v >= target})
        real = report[place].get("real", {}).get("cold", {}).get("vopx")
        for kind in ("copies", "bins"):
            shapes = [s for s in report[place] if s.startswith(kind + "-") and report[place][s].get("cold", {}).get("vopx")]
            if not real or not shapes:
                continue
            largest = max(shapes, key=lambda s: report["trees"][s]["bins"])
            v = report[place][largest]["cold"]["vopx"]["per_bin_us"] / real["per_bin_us"]
            lines.append({"what": f"{place}, {largest}: cold, vopx µs per bin / the real tree's ≤ {LINEAR_GOAL:g} (linear)",
                          "value": v, "met": v <= LINEAR_GOAL})
        if "real" in values:
            v = values["real"]["vopx: nothing changed / cold"]
            lines.append({"what": f"{place}, real: vopx nothing changed / cold ≤ 0.15", "value": v,
                          "met": v is not None and v <= 0.15})
        for shape, shape_values in values.items():
            v = shape_values["one package: vopx / cmd-shim"]
            na = "n/a" in report[place][shape].get("package", {}).get("vopx", {})
            lines.append({"what": f"{place}, {shape}: one package, vopx / cmd-shim ≤ 2", "value": v,
                          "met": v is not None and v <= 2, "n/a": na})
    return lines


def fmt(v, digits=1):
    return "—" if v is None else f"{v:.{digits}f}"


def cell(c):
    if c is None:
        return "—"
    if "n/a" in c:
        return "n/a"
    text = f"{c['median_ms']:.0f} ({c['min_ms']:.0f}–{c['max_ms']:.0f})"
    if not c["complete"]:
        codes = ", ".join(c["errors"]) or "incomplete"
        text += f" **failed {max(c['failed_runs'], c['incomplete_runs'])}/{c['checked_runs']}: {codes}**"
    return text


def per_bin(c):
    return "—" if c is None or "n/a" in c else f"{c['per_bin_us']:.0f}"


def place_table(report, place):
    n = NAMES[place]
    rows = [f"| tree | bins | case | {n['vopx']} ms | µs/bin | {n['floor']} ms | vopx / floor | "
            f"{n['cmd-shim']} ms | µs/bin | {n['cmd-shim-bounded']} ms | cmd-shim / vopx |",
            "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for shape, cases in report[place].items():
        for case, entry in cases.items():
            v, f, s, b = entry.get("vopx"), entry.get("floor"), entry.get("cmd-shim"), entry.get("cmd-shim-bounded")
            median = lambda c: c and c.get("median_ms")
            r, rf = ratio(median(s), median(v)), ratio(median(v), median(f))
            rows.append(f"| {shape} | {report['trees'][shape]['bins']} | {CASE_NAMES[case]} | {cell(v)} | {per_bin(v)} | "
                        f"{cell(f)} | {fmt(rf, 2)} | {cell(s)} | {per_bin(s)} | {cell(b)} | {fmt(r, 2)} |")
    return rows


def settings_line(report, place):
    parts, versions, commits = [], "", []
    for meta in report["meta"]:
        shapes = meta.get("measured", {}).get(place)
        if not shapes:
            continue
        floor = f"; the floor on {meta['floor']['threads']} threads" if meta.get("floor") else ""
        if place == "host":
            versions = (f"Node.js {meta['node']} running bin-links {meta['bin_links']} with cmd-shim "
                        f"{meta['cmd_shim']}{floor}")
            large = f" ({meta['large_runs']} for trees over 10,000 bins)" if any(
                report["trees"][s]["bins"] > 10000 for s in shapes) else ""
            parts.append(f"{', '.join(shapes)}: {meta['runs']} timed runs per command after {meta['warmup']} "
                         f"warm-up runs{large}")
        else:
            versions = f"{meta['wine']}, Node.js for Windows {meta['wine_node']} running the same script{floor}"
            parts.append(f"{', '.join(shapes)}: {meta['wine_runs']} timed runs per command after "
                         f"{meta['wine_warmup']} warm-up run(s)")
        commits += [meta["commit"]] if meta["commit"] not in commits else []
    return (f"{versions}; " + "; ".join(parts) + f"; commit {', '.join(commits)} (vopx the same in each)."
            if parts else "")


def markdown(report, r, goals):
    lines = [
        "# vopx link against npm's bin-links + cmd-shim",
        "",
        "From `bench/link-run` (method: [docs/performance.md](../../docs/performance.md), \"Linking\"), "
        f"{os.cpu_count()} CPUs shared with other work. Each case is one hyperfine run (`-N`) of the commands "
        "side by side; times are wall times of whole processes, ms as median (min–max).",
        "",
        f"**Caveat:** {CAVEAT}",
        "",
        FLOOR,
        "",
        "![cold link, µs per bin](link.svg)",
        "",
        "## Trees",
        "",
        "| tree | what | packages | bins | .bin directories | bins vopx refuses | one package |",
        "|---|---|---:|---:|---:|---:|---|",
    ]
    for shape, t in report["trees"].items():
        lines.append(f"| {shape} | {t['what']} | {t['packages']} | {t['bins']} | {t['bin_dirs']} | "
                     f"{t['refused_by_vopx']} | `{t['one_package']}` |")
    for place, title in (("host", "Host"), ("wine", "Under Wine")):
        if not report[place]:
            continue
        lines += ["", f"## {title}", "", settings_line(report, place), "", *place_table(report, place)]
    names = list(next(iter(next(iter(r.values())).values())).keys()) if r else []
    lines += ["", "## Ratios (medians)", "", "| place | tree | " + " | ".join(names) + " |",
              "|---|---|" + "---:|" * len(names)] if r else []
    for place, shapes in r.items():
        for shape, values in shapes.items():
            lines.append(f"| {place} | {shape} | " + " | ".join(fmt(v, 2) for v in values.values()) + " |")
    lines += ["", "## Against the goal", "", "| target | measured | |", "|---|---:|---|"]
    for g in goals:
        verdict = ("n/a: vopx has no one-package option" if g.get("n/a") else "not measured" if g["value"] is None
                   else "met" if g["met"] else "not met")
        lines.append(f"| {g['what']} | {fmt(g['value'], 2)} | {verdict} |")
    lines += ["", "## Checks", "",
              "Every run (warm-ups included) was checked afterwards: each `.bin` holds exactly its bins' files "
              "(`NAME.exe` and `NAME.vopx`, or cmd-shim's `NAME`, `NAME.cmd` and `NAME.ps1`), no temporary file, "
              "and after the one-package case the package's bins lead to its new targets.", ""]
    for place in ("host", "wine"):
        checked = sum(c.get("checked_runs", 0) for cases in report[place].values() for e in cases.values() for c in e.values())
        incomplete = [(shape, case, label, c) for shape, cases in report[place].items() for case, e in cases.items()
                      for label, c in e.items() if "n/a" not in c and not c["complete"]]
        if not report[place]:
            continue
        lines.append(f"- {place}: {checked} runs checked; " + ("all complete." if not incomplete else
                     f"{len(incomplete)} command(s) failed:"))
        for shape, case, label, c in incomplete:
            detail = "; ".join(f"{code} in {e['runs']} run(s), e.g. `{e['example'][:160]}`" for code, e in c["errors"].items())
            lines.append(f"  - {shape}, {CASE_NAMES[case]}, {NAMES[place][label]}: {c['failed_runs']} run(s) with a "
                         f"failing status, {c['incomplete_runs']} incomplete. {detail or '; '.join(c['problems'])}")
    if report["refusals"]:
        lines += ["", "## What vopx refuses", "",
                  "Bins npm links but vopx leaves out (and says why); they are not counted in its bins."
                  " In the copies the same bins are refused in every copy.", ""]
        shape = "real" if "real" in report["refusals"] else next(iter(report["refusals"]))
        lines += [f"- {shape}: `{line}`" for line in report["refusals"][shape]]
    lines.append("")
    return "\n".join(lines)


def svg(report, r):
    """Per place a panel of bars: the cold link's cost per bin, vopx, the
    floor and cmd-shim, median with its min-max range, and cmd-shim / vopx."""
    places = [p for p in ("host", "wine") if report[p]]
    bar, pair_gap, left, panel_width, panel_gap = 12, 10, 150, 300, 90
    order = [s for s in report["trees"] if any(s in report[p] for p in places)]
    rows = len(order)
    top = 58
    height = top + rows * (3 * bar + pair_gap) + 60
    width = left + len(places) * (panel_width + panel_gap) + 20
    colours = {"vopx": "#f58518", "floor": "#bab0ac", "cmd-shim": "#72b7b2"}
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="10" y="18" font-weight="bold">cold link: µs per bin (median, min-max), and cmd-shim / vopx</text>',
           f'<rect x="10" y="28" width="12" height="10" fill="{colours["vopx"]}"/><text x="26" y="37">vopx</text>',
           f'<rect x="80" y="28" width="12" height="10" fill="{colours["floor"]}"/><text x="96" y="37">floor</text>',
           f'<rect x="150" y="28" width="12" height="10" fill="{colours["cmd-shim"]}"/>'
           f'<text x="166" y="37">bin-links + cmd-shim (node)</text>']
    for pi, place in enumerate(places):
        x0 = left + pi * (panel_width + panel_gap)
        out.append(f'<text x="{x0}" y="{top - 6}" font-weight="bold">{"host" if place == "host" else "under Wine (vopx.exe, node.exe)"}</text>')
        series = []
        for shape in order:
            cold = report[place].get(shape, {}).get("cold", {})
            shim = cold.get("cmd-shim")
            shim_label = "cmd-shim"
            if shim and not shim["complete"] and cold.get("cmd-shim-bounded"):
                shim, shim_label = cold["cmd-shim-bounded"], "cmd-shim-bounded"
            series.append((shape, cold.get("vopx"), cold.get("floor"), shim, shim_label))
        scale_max = max([c["max_ms"] * 1000 / c["bins_made"] for _, v, f, s, _ in series for c in (v, f, s) if c] or [1])
        scale = (panel_width - 60) / scale_max
        for i, (shape, v, f, s, shim_label) in enumerate(series):
            y = top + i * (3 * bar + pair_gap)
            if pi == 0:  # one row per tree across the panels
                out.append(f'<text x="{left - 8}" y="{y + bar + 10}" text-anchor="end">{shape} ({report["trees"][shape]["bins"]})</text>')
            for j, (c, colour) in enumerate(((v, colours["vopx"]), (f, colours["floor"]), (s, colours["cmd-shim"]))):
                if not c:
                    continue
                yy = y + j * bar
                per = lambda ms: ms * 1000 / c["bins_made"]
                out.append(f'<rect x="{x0}" y="{yy}" width="{per(c["median_ms"]) * scale:.1f}" height="{bar - 2}" fill="{colour}"/>')
                x1, x2, mid = x0 + per(c["min_ms"]) * scale, x0 + per(c["max_ms"]) * scale, yy + (bar - 2) / 2
                out.append(f'<line x1="{x1:.1f}" y1="{mid}" x2="{x2:.1f}" y2="{mid}" stroke="black"/>')
                out.append(f'<text x="{x2 + 4:.1f}" y="{yy + bar - 3}" font-size="10">{per(c["median_ms"]):.0f}'
                           f'{" (bounded)" if j == 2 and shim_label != "cmd-shim" else ""}</text>')
            if v and s:
                out.append(f'<text x="{x0 + panel_width + 10}" y="{y + bar + 10}" font-weight="bold">'
                           f'×{s["median_ms"] / v["median_ms"]:.2f}</text>')
    out.append(f'<text x="10" y="{height - 26}" font-size="11">Trees: real, whole-tree copies (copies-K), bins-only '
               f'copies in one .bin (bins-K); bins in brackets.</text>')
    out.append(f'<text x="10" y="{height - 10}" font-size="11">{CAVEAT}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--results", required=True)
    parser.add_argument("outs", nargs="+")
    args = parser.parse_args()
    report = load(args.outs)
    r = ratios(report)
    goals = goal(report, r)
    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, "link.json"), "w") as f:
        json.dump({**report, "ratios": r, "goal": goals, "caveat": CAVEAT}, f, indent=2, ensure_ascii=False)
        f.write("\n")
    text = markdown(report, r, goals)
    with open(os.path.join(args.results, "link.md"), "w") as f:
        f.write(text)
    with open(os.path.join(args.results, "link.svg"), "w") as f:
        f.write(svg(report, r))
    print(text)


if __name__ == "__main__":
    main()
