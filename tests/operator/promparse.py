"""Reads a Prometheus text exposition with the reference client's own parser
and prints what it understood: one "TYPE name type" line per family, then one
line per sample, its labels sorted: name{a="x",b="y"} value."""
import sys

from prometheus_client.parser import text_string_to_metric_families

with open(sys.argv[1], encoding="utf-8") as exposition:
    text = exposition.read()
for family in text_string_to_metric_families(text):
    print("TYPE", family.name, family.type)
    for sample in family.samples:
        labels = ",".join(f'{key}="{value}"' for key, value in sorted(sample.labels.items()))
        print(f"{sample.name}{{{labels}}} {sample.value:g}")
