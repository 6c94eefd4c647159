"""A browser for the sign-in tests: opens the authorization URL given on the
command line, trusting only the CA file given after it, follows the redirect
back to the program's loopback address and prints the page it ends on.
Proxies from the environment are ignored, as the tests talk to 127.0.0.1 only.
"""
import ssl
import sys
import urllib.error
import urllib.request


def main():
    endereco, ca = sys.argv[1], sys.argv[2]
    contexto = ssl.create_default_context(cafile=ca)
    abridor = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                          urllib.request.HTTPSHandler(context=contexto))
    try:
        with abridor.open(endereco, timeout=20) as resposta:
            sys.stdout.buffer.write(resposta.read())
    except urllib.error.HTTPError as erro:
        sys.stdout.buffer.write(erro.read())
        sys.exit(1)


main()
