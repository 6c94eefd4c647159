"""Another program on the computer: opens the number of connections given
after the port to 127.0.0.1 and never sends a byte on them. Prints
{"ligadas": n} once they are all connected (or after 20 s, with how many
were), then holds them until stdin closes.
"""
import json
import resource
import selectors
import socket
import sys
import time


def main():
    porta, quantas = int(sys.argv[1]), int(sys.argv[2])
    # As many descriptors as the system lets this process have.
    _, maximo = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (maximo, maximo))
    seletor = selectors.DefaultSelector()
    ligacoes = []
    for _ in range(quantas):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", porta))
        seletor.register(s, selectors.EVENT_WRITE)
        ligacoes.append(s)
    ligadas = 0
    fim = time.monotonic() + 20
    while ligadas < quantas and time.monotonic() < fim:
        for chave, _ in seletor.select(timeout=0.5):
            seletor.unregister(chave.fileobj)
            if chave.fileobj.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                ligadas += 1
    print(json.dumps({"ligadas": ligadas}), flush=True)
    sys.stdin.read()


main()
