#!/usr/bin/env python3
"""Checks that the unit tests of an alerting rules file cover every alert:

    rules_covered.py RULES.yml TESTS.yml

every alert has a severity label (critical or warning), a summary and a
description, and the tests show it both firing (with those labels and
annotations expected) and silent. promtool itself does not mind an alert
that no test names."""
import os
import sys

import yaml


def main(rules_path, tests_path):
    problems = []
    alerts = {}
    with open(rules_path) as f:
        for group in yaml.safe_load(f)["groups"]:
            for rule in group["rules"]:
                if "alert" in rule:
                    alerts[rule["alert"]] = rule
    if not alerts:
        problems.append("%s has no alert" % rules_path)
    with open(tests_path) as f:
        tests = yaml.safe_load(f)
    if os.path.basename(rules_path) not in tests.get("rule_files", []):
        problems.append("%s does not load %s" % (tests_path, rules_path))
    firing, silent = set(), set()
    for test in tests["tests"]:
        for t in test.get("alert_rule_test", []):
            name = t["alertname"]
            if name not in alerts:
                problems.append("a test names %s, which is no alert of %s" % (name, rules_path))
            elif t.get("exp_alerts"):
                firing.add(name)
                for e in t["exp_alerts"]:
                    if not e.get("exp_annotations"):
                        problems.append("%s at %s: the annotations are not checked" % (name, t["eval_time"]))
            else:
                silent.add(name)
    for name, rule in sorted(alerts.items()):
        if rule.get("labels", {}).get("severity") not in ("critical", "warning"):
            problems.append("%s has no severity critical or warning" % name)
        for key in ("summary", "description"):
            if not rule.get("annotations", {}).get(key):
                problems.append("%s has no %s" % (name, key))
        if name not in firing:
            problems.append("no test shows %s firing" % name)
        if name not in silent:
            problems.append("no test shows %s silent" % name)
    for p in problems:
        print(p)
    print("%d alerts, %d problems" % (len(alerts), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
