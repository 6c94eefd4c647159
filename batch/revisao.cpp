#include "batch/revisao.h"

#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

namespace talonix {

Revisao::Revisao(QObject* parent)
    : QObject(parent)
{
    // Poppler takes a core per file; the window and a run in progress come first.
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    pool_.setThreadPriority(QThread::LowPriority);
}

Revisao::~Revisao()
{
    cancelar();
    pool_.waitForDone();
}

void Revisao::cancelar()
{
    if (!vigia_) {
        return;
    }
    // Disconnected first: results already on their way to this thread are
    // dropped with the watcher, never matched to a newer list.
    vigia_->disconnect(this);
    *parar_ = true;
    vigia_->cancel();
    vigia_->deleteLater();
    vigia_ = nullptr;
}

void Revisao::rever(const QStringList& ficheiros)
{
    cancelar();
    if (ficheiros.isEmpty()) {
        Q_EMIT terminada();
        return;
    }
    auto* vigia = new QFutureWatcher<DadosPdf>(this);
    vigia_ = vigia;
    parar_ = std::make_shared<std::atomic_bool>(false);
    connect(vigia, &QFutureWatcherBase::resultsReadyAt, this, [this, vigia, ficheiros](int inicio, int fim) {
        // A receiver may start another review: then the rest of these is stale.
        for (int i = inicio; i < fim && vigia_ == vigia; ++i) {
            Q_EMIT lido(ficheiros[i], vigia->resultAt(i));
        }
    });
    connect(vigia, &QFutureWatcherBase::finished, this, [this] {
        vigia_->deleteLater();
        vigia_ = nullptr;
        Q_EMIT terminada();
    });
    // A stopped reading's empty result is never reported: its request was dropped.
    vigia->setFuture(QtConcurrent::mapped(&pool_, ficheiros, [parar = parar_](const QString& ficheiro) {
        return extrair_dados_pdf(ficheiro, *parar).value_or(DadosPdf {});
    }));
}

} // namespace talonix
