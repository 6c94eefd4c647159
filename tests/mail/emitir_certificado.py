"""Issues a server certificate for localhost and 127.0.0.1 that fails
verification in one way, for the tests of the TLS failure texts:

  expirado      signed by the test authority, expired yesterday
  futuro        signed by the test authority, valid from tomorrow
  autoassinado  signed by its own key
  desconhecido  signed by an authority that nobody trusts

Usage: emitir_certificado.py DEFEITO CA_PEM CA_KEY SAIDA_PEM SAIDA_KEY
"""
import datetime
import ipaddress
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def nome(texto):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, texto)])


def autoridade_nova(agora):
    chave = ec.generate_private_key(ec.SECP256R1())
    certificado = (x509.CertificateBuilder()
                   .subject_name(nome("CA desconhecida"))
                   .issuer_name(nome("CA desconhecida"))
                   .public_key(chave.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(agora - datetime.timedelta(days=1))
                   .not_valid_after(agora + datetime.timedelta(days=2))
                   .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                   .sign(chave, hashes.SHA256()))
    return certificado, chave


def principal(defeito, ca_pem, ca_key, saida_pem, saida_key):
    agora = datetime.datetime.now(datetime.timezone.utc)
    inicio, fim = agora - datetime.timedelta(days=1), agora + datetime.timedelta(days=2)
    chave = ec.generate_private_key(ec.SECP256R1())
    if defeito == "autoassinado":
        emissor, chave_emissor = nome("127.0.0.1"), chave
    elif defeito == "desconhecido":
        ca, chave_emissor = autoridade_nova(agora)
        emissor = ca.subject
    else:
        with open(ca_pem, "rb") as f:
            emissor = x509.load_pem_x509_certificate(f.read()).subject
        with open(ca_key, "rb") as f:
            chave_emissor = serialization.load_pem_private_key(f.read(), None)
        if defeito == "expirado":
            inicio, fim = agora - datetime.timedelta(days=10), agora - datetime.timedelta(days=1)
        elif defeito == "futuro":
            inicio, fim = agora + datetime.timedelta(days=1), agora + datetime.timedelta(days=10)
        else:
            sys.exit("defeito desconhecido: " + defeito)
    nomes = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
    certificado = (x509.CertificateBuilder()
                   .subject_name(nome("127.0.0.1"))
                   .issuer_name(emissor)
                   .public_key(chave.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(inicio)
                   .not_valid_after(fim)
                   .add_extension(x509.SubjectAlternativeName(nomes), critical=False)
                   .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
                   .sign(chave_emissor, hashes.SHA256()))
    with open(saida_pem, "wb") as f:
        f.write(certificado.public_bytes(serialization.Encoding.PEM))
    with open(saida_key, "wb") as f:
        f.write(chave.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))


if __name__ == "__main__":
    principal(*sys.argv[1:6])
