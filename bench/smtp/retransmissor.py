"""A relay that makes a server on loopback look distant, for bench_smtp.

Arguments: the server's port on 127.0.0.1 and the delay in milliseconds.
Listens on 127.0.0.1 on a free port and prints {"porta": N} on one line; every
connection to it is forwarded to the server, each chunk of bytes in either
direction held back by the delay (twice the delay is the round trip) and kept
in order. The connection itself is made at once, so the server's greeting
reaches the client half a round trip after it connects.

When a connection ends it prints {"voltas": n}: the round trips that the
client waited for. Every time the server speaks after the client has spoken
the client was waiting for that answer: one round trip. A server that speaks
first (the greeting) costs half of one. Bytes that follow in the same
direction, however many writes they took, belong to the same answer.
Stops when stdin closes.
"""
import asyncio
import json
import os
import sys


class Contagem:
    def __init__(self):
        self.voltas = 0.0
        self.ultimo = None

    def observar(self, sentido):
        if sentido == "servidor" and self.ultimo != "servidor":
            self.voltas += 1.0 if self.ultimo == "cliente" else 0.5
        self.ultimo = sentido


async def passar(origem, destino, atraso, contagem, sentido):
    """Copies `origem` to `destino`, each chunk `atraso` seconds late."""
    relogio = asyncio.get_running_loop()
    fila = asyncio.Queue()

    async def entregar():
        while True:
            prazo, dados = await fila.get()
            espera = prazo - relogio.time()
            if espera > 0:
                await asyncio.sleep(espera)
            if dados is None:
                # Closed whole, not half: a TLS server that waits for the
                # client's close_notify would keep a half-closed connection
                # open for its shutdown time-out.
                destino.close()
                return
            destino.write(dados)
            await destino.drain()

    tarefa = asyncio.create_task(entregar())
    try:
        while dados := await origem.read(65536):
            contagem.observar(sentido)
            fila.put_nowait((relogio.time() + atraso, dados))
    except OSError:
        pass
    fila.put_nowait((relogio.time() + atraso, None))
    try:
        await tarefa
    except OSError:
        pass


async def principal(porta_servidor, atraso):
    async def atender(leitor_cliente, escritor_cliente):
        contagem = Contagem()
        try:
            leitor_servidor, escritor_servidor = await asyncio.open_connection("127.0.0.1", porta_servidor)
        except OSError:
            escritor_cliente.close()
            return
        await asyncio.gather(
            passar(leitor_cliente, escritor_servidor, atraso, contagem, "cliente"),
            passar(leitor_servidor, escritor_cliente, atraso, contagem, "servidor"))
        print(json.dumps({"voltas": contagem.voltas}), flush=True)

    servidor = await asyncio.start_server(atender, "127.0.0.1", 0)
    print(json.dumps({"porta": servidor.sockets[0].getsockname()[1]}), flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    os._exit(0)


if __name__ == "__main__":
    asyncio.run(principal(int(sys.argv[1]), float(sys.argv[2]) / 1000))
