"""Fernet on the Python side, for the interoperability tests.

fernet_py.py cifrar KEYFILE      stdin: message bytes  stdout: token
fernet_py.py decifrar KEYFILE    stdin: token          stdout: message bytes
fernet_py.py gerar-chave KEYFILE writes a fresh key to KEYFILE (must not exist)
"""
import sys

from cryptography.fernet import Fernet


def main():
    modo, caminho = sys.argv[1], sys.argv[2]
    if modo == "gerar-chave":
        with open(caminho, "xb") as f:
            f.write(Fernet.generate_key())
        return
    with open(caminho, "rb") as f:
        fernet = Fernet(f.read())
    entrada = sys.stdin.buffer.read()
    if modo == "cifrar":
        sys.stdout.buffer.write(fernet.encrypt(entrada))
    elif modo == "decifrar":
        sys.stdout.buffer.write(fernet.decrypt(entrada))
    else:
        sys.exit("modo desconhecido: " + modo)


main()
