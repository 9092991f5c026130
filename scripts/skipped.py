"""Prints each test that CTest's JUnit report marks as skipped, with the reason it gave, so that
a skip never passes unseen. With --names, prints instead the names of the tests skipped whole (as
a regular expression each), for running them again where they can run."""

import re
import sys
import xml.etree.ElementTree as ElementTree


def reasons(output):
    lines = output.splitlines()
    found = []
    for at, line in enumerate(lines):
        if line.rstrip().endswith(': Skipped') and at + 1 < len(lines):
            found.append(lines[at + 1].strip())  # GoogleTest: the reason on the line after
        elif re.search(r"\.\.\. skipped '", line):
            found.append(line.split("... skipped ", 1)[1].strip())  # unittest
    return found


def main(report, names_only=False):
    try:
        tree = ElementTree.parse(report)
    except (OSError, ElementTree.ParseError):
        return
    for case in tree.iter('testcase'):
        if names_only:
            if case.find('skipped') is not None:
                print(re.escape(case.get('name')))
            continue
        if case.find('skipped') is None and 'skipped' not in (case.findtext('system-out') or ''):
            continue
        said = reasons(case.findtext('system-out') or '')
        if case.find('skipped') is not None or said:
            print('skipped: %s: %s' % (case.get('name'), '; '.join(said) or 'no reason given'))


if __name__ == '__main__':
    if sys.argv[1] == '--names':
        main(sys.argv[2], names_only=True)
    else:
        main(sys.argv[1])
