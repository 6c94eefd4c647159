#pragma once

// Inside the core library only: it includes qpdf, which the library links
// privately.

#include <QByteArray>
#include <QString>

class QPDFWriter;

namespace talonix::pdf {

// Sets `escritor` to encrypt what it writes with AES-256 (revision 6, the only
// password encryption PDF 2.0 keeps; never RC4 or AES-128): the user password
// `nif`, which a viewer asks for, and an owner password of 256 random bits
// (as base64 text) that lives only during this call; printing and copying allowed, changes of
// any kind not. Throws std::runtime_error when OpenSSL fails, and qpdf's
// exceptions.
void cifrar(QPDFWriter& escritor, const QString& nif);

// The same with the owner password `dono` (at most 127 bytes of UTF-8 count).
// The salts, the file key and, through qpdf, every IV come from OpenSSL's
// generator, whatever random source qpdf was built with. The passwords' hashes
// are computed here, with OpenSSL, several times faster than qpdf's own; our
// copies of the passwords, hashes and key are overwritten before returning,
// qpdf's copies of the key are freed with the writer, not overwritten.
void cifrar(QPDFWriter& escritor, const QByteArray& utilizador, const QByteArray& dono);

} // namespace talonix::pdf
