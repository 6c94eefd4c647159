"""Python's smtplib delivering the same messages as bench_smtp, for comparison.

Arguments: the port on 127.0.0.1 (STARTTLS), the certificate authority to
trust, login, password, sender, then pairs of message file and recipient.
Each message goes over a connection of its own, as ours do: STARTTLS, login,
the envelope and the data, QUIT. Prints {"parede_ms": ..., "cpu_ms": ...} for
the deliveries alone (reading the files and starting Python not included);
exits non-zero on the first failure.
"""
import json
import smtplib
import ssl
import sys
import time


def principal():
    porta, ca, login, senha, remetente = sys.argv[1:6]
    pares = sys.argv[6:]
    mensagens = []
    for i in range(0, len(pares), 2):
        with open(pares[i], "rb") as f:
            mensagens.append((f.read(), pares[i + 1]))
    contexto = ssl.create_default_context(cafile=ca)

    parede = time.perf_counter()
    cpu = time.process_time()
    for dados, destinatario in mensagens:
        with smtplib.SMTP("127.0.0.1", int(porta)) as cliente:
            cliente.starttls(context=contexto)
            cliente.login(login, senha)
            cliente.sendmail(remetente, [destinatario], dados)
    print(json.dumps({"parede_ms": (time.perf_counter() - parede) * 1000,
                      "cpu_ms": (time.process_time() - cpu) * 1000}), flush=True)


if __name__ == "__main__":
    principal()
