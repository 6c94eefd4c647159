"""Appends rows to the CSV log at argv[1] the way the send log must: UTF-8 with a
byte-order mark only at the start of an empty file, a header only for a new file,
minimal quoting, LF row ends. Rows come as a JSON list of five-text lists on stdin."""
import csv
import json
import os
import sys

caminho = sys.argv[1]
for linha in json.load(sys.stdin):
    existia = os.path.exists(caminho)
    with open(caminho, "a", newline="", encoding="utf-8-sig") as f:
        escritor = csv.writer(f, lineterminator="\n")
        if not existia:
            escritor.writerow(["Data/Hora", "Ficheiro", "Email", "Resultado", "Mensagem"])
        escritor.writerow(linha)
