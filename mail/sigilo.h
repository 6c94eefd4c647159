#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <initializer_list>
#include <utility>

namespace talonix {

// Overwrites every byte the buffer of `texto` holds, then empties it. The
// write goes through the buffer even when it is shared: writing through
// data() would detach, wipe a fresh copy and leave the shared one behind. A
// literal's read-only bytes are left alone.
void apagar_segredo(QString& texto);
void apagar_segredo(QByteArray& bytes);

// Makes OpenSSL overwrite every block it frees or moves. TLS decrypts what
// arrives in place, in a record buffer that OpenSSL frees as it is, and an
// authorization server's answer holds tokens. Works only before OpenSSL's
// first allocation, so main() calls it first; false when that was too late.
bool apagar_memoria_do_openssl();

// `partes` one after the other in one buffer of the exact size: a buffer that
// grew while being filled would leave partial copies on the heap.
QByteArray juntar_segredo(std::initializer_list<QByteArrayView> partes);

// A password or a credential built from it, wiped when it goes out of scope.
// Not copyable, so every copy is one made on purpose.
template <class T> class Sigilo {
public:
    explicit Sigilo(T valor)
        : valor_(std::move(valor))
    {
    }
    ~Sigilo() { apagar_segredo(valor_); }
    Sigilo(const Sigilo&) = delete;
    Sigilo& operator=(const Sigilo&) = delete;

    const T& operator*() const { return valor_; }
    const T* operator->() const { return &valor_; }

private:
    T valor_;
};

} // namespace talonix
