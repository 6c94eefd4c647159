#pragma once

#include "batch/extracao.h"

#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <memory>

template <typename T> class QFutureWatcher;

namespace talonix {

// Reads payslips in the background with extrair_dados_pdf, the reading a run
// does, so the window can show what each file says before anything is sent.
// Files are read on a pool of its own at low priority, each thread with its
// reader; results reach the owner's thread as signals. Only the latest request
// counts: once `rever` or `cancelar` returns, nothing of an earlier request is
// reported, and its readings under way end within a tenth of a second.
class Revisao : public QObject {
    Q_OBJECT

public:
    explicit Revisao(QObject* parent = nullptr);
    // Ends the readings under way; the rest are dropped.
    ~Revisao() override;

    void rever(const QStringList& ficheiros);
    void cancelar();
    bool a_ler() const { return vigia_ != nullptr; }

Q_SIGNALS:
    // In no particular order; a file listed twice is reported twice.
    void lido(const QString& ficheiro, const talonix::DadosPdf& dados);
    // Every file of the latest request was reported.
    void terminada();

private:
    QThreadPool pool_;
    QFutureWatcher<DadosPdf>* vigia_ = nullptr;
    // The stop request of the latest request's readings.
    std::shared_ptr<std::atomic_bool> parar_;
};

} // namespace talonix
