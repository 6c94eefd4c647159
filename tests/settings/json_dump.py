"""Writes to stdout the bytes that json.dump(obj, f, indent=4, ensure_ascii=False)
puts in a text file opened with newline=NL, for the JSON object read from stdin."""
import io
import json
import sys

nl = sys.argv[1].encode().decode("unicode_escape")
obj = json.loads(sys.stdin.buffer.read().decode("utf-8"))
buf = io.BytesIO()
with io.TextIOWrapper(buf, encoding="utf-8", newline=nl, write_through=True) as f:
    json.dump(obj, f, indent=4, ensure_ascii=False)
    f.flush()
    sys.stdout.buffer.write(buf.getvalue())
