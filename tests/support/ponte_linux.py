"""Runs Linux programs for the Windows test programs under Wine.

Wine starts a Unix program detached: without its standard streams and without its
exit code. So each test program runs ponte_linux.exe instead, which connects
here, and this relay runs the program on the Linux side with the same arguments
and working directory (Wine drive paths turned back into Linux paths) and passes
stdin, stdout, stderr and the exit code through the connection.

Both ways, after one JSON line {"argv": [...], "cwd": "..."} from the bridge,
the stream is frames: one byte of kind, four bytes of length (big-endian), data.
Kinds: 0 stdin (empty = end of input), 1 stdout, 2 stderr, 3 exit code (decimal).
A connection that closes without an exit frame means the bridge was killed: the
program is killed too.

Usage: ponte_linux.py <wine prefix>   prints the port it listens on, then serves.
"""

import asyncio
import json
import os
import re
import signal
import struct
import sys

PREFIXO = sys.argv[1]
UNIDADE = re.compile(r"^([A-Za-z]):[\\/]")


def caminho_linux(texto):
    """C:/x or z:\\x as the Linux path that the Wine drive letter points to."""
    m = UNIDADE.match(texto)
    if not m:
        return texto
    raiz = os.path.realpath(os.path.join(PREFIXO, "dosdevices", m.group(1).lower() + ":"))
    resto = texto[3:].replace("\\", "/")
    return os.path.join(raiz, resto) if resto else raiz


async def enviar(escritor, tipo, dados):
    escritor.write(struct.pack(">BI", tipo, len(dados)) + dados)
    await escritor.drain()


async def copiar_saida(origem, escritor, tipo):
    while dados := await origem.read(65536):
        await enviar(escritor, tipo, dados)


async def copiar_entrada(leitor, processo):
    """Feeds the program's stdin until the bridge closes the connection."""
    try:
        while True:
            tipo, tamanho = struct.unpack(">BI", await leitor.readexactly(5))
            dados = await leitor.readexactly(tamanho)
            if tipo != 0:
                continue
            if dados:
                processo.stdin.write(dados)
                await processo.stdin.drain()
            else:
                processo.stdin.close()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass


async def atender(leitor, escritor):
    pedido = json.loads(await leitor.readline())
    argv = [caminho_linux(a) for a in pedido["argv"]]
    try:
        processo = await asyncio.create_subprocess_exec(
            *argv,
            cwd=caminho_linux(pedido["cwd"]),
            stdin=asyncio.subprocess.PIPE,
            stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.PIPE,
        )
    except OSError as erro:
        await enviar(escritor, 2, f"{argv[0]}: {erro}\n".encode())
        await enviar(escritor, 3, b"127")
        escritor.close()
        return
    entrada = asyncio.ensure_future(copiar_entrada(leitor, processo))
    saidas = asyncio.gather(
        copiar_saida(processo.stdout, escritor, 1),
        copiar_saida(processo.stderr, escritor, 2),
        processo.wait(),
    )
    await asyncio.wait([entrada, saidas], return_when=asyncio.FIRST_COMPLETED)
    try:
        if not saidas.done():
            # The bridge went away before the program ended: the test killed it.
            processo.kill()
            await saidas
            return
        codigo = processo.returncode
        await enviar(escritor, 3, str(codigo if codigo >= 0 else 128 - codigo).encode())
        escritor.close()
    except ConnectionError:
        pass
    finally:
        entrada.cancel()


async def principal():
    servidor = await asyncio.start_server(atender, "127.0.0.1", 0)
    print(servidor.sockets[0].getsockname()[1], flush=True)
    async with servidor:
        await servidor.serve_forever()


signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
asyncio.run(principal())
