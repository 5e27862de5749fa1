#include "runner/ImportRunner.h"

#include "config/Config.h"
#include "engine/RunStopped.h"
#include "runner/ErrorText.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>

ImportRunner::Options ImportRunner::FromConfig(const Config& config) {
    Options o;
    o.drives = config.Drives;
    o.batchRows = config.BatchRows;
    o.configure = [staging = config.StagingPassword(), catalog = config.CatalogPassword(),
                   host = config.CatalogHost, tls = config.CatalogTls](Connections& c) {
        c.dbKarvon.SetPasswordSource(staging);
        c.dbPlimsa.SetPasswordSource(catalog);
        c.dbPlimsa.SetHost(host);
        c.dbPlimsa.Tls = tls;
    };
    return o;
}

ImportRunner::ImportRunner(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), engine_(components_, queue_, options_.drives) {
    if (options_.configure) {
        options_.configure(components_);
        // The closure holds both passwords: once the connections have their sources, no
        // second copy is kept.
        options_.configure = nullptr;
    }
    engine_.SetStopFlag(&stop_);
    engine_.SetBatchRows(options_.batchRows);

    delivery_ = new QTimer(this);
    delivery_->setInterval(kDeliveryMs);
    connect(delivery_, &QTimer::timeout, this, &ImportRunner::deliver);
    // Lines piling up faster than the timer takes them are taken at once, so the run seldom
    // has to wait for the bound.
    queue_.SetWake(
        [this] { QMetaObject::invokeMethod(this, &ImportRunner::deliver, Qt::QueuedConnection); });

    // The schedule counts from here, before the front end's start-up steps.
    schedule_ = new QTimer(this);
    schedule_->setObjectName("Timer1");
    schedule_->setInterval(options_.intervalMs);
    connect(schedule_, &QTimer::timeout, this, &ImportRunner::Tick);
    schedule_->start();
}

ImportRunner::~ImportRunner() {
    RequestStop();
    if (thread_)
        thread_->wait();
    if (connectThread_)
        connectThread_->wait();
}

void ImportRunner::AddListener(RunListener& listener) {
    listeners_.push_back(&listener);
}

void ImportRunner::RemoveListener(RunListener& listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener),
                     listeners_.end());
}

void ImportRunner::Tick() {
    // A tick during a run or a connect, or once the program is stopping, is skipped, not kept
    // for later.
    if (!status_.running && !Connecting() && !StopRequested())
        Start();
}

bool ImportRunner::Start() {
    return Start([](ImportEngine& e) { e.ImportRun(); });
}

bool ImportRunner::Start(Job job) {
    // The connect's thread has the catalogue connection until it is done.
    if (status_.running || Connecting())
        return false;
    status_.running = true;
    queue_.Begin(engine_.TotalCount());
    failure_ = nullptr;
    for (RunListener* l : listeners_)
        l->RunStarted();

    thread_.reset(QThread::create([this, job = std::move(job)] {
        try {
            job(engine_);
        } catch (...) {
            failure_ = std::current_exception();
        }
    }));
    // Emitted on the run's thread, handled here on the main thread.
    connect(thread_.get(), &QThread::finished, this, &ImportRunner::finished, Qt::QueuedConnection);
    delivery_->start();
    thread_->start();
    return true;
}

void ImportRunner::WaitForRun() {
    if (!status_.running)
        return;
    QEventLoop loop;
    connect(this, &ImportRunner::runEnded, &loop, &QEventLoop::quit);
    loop.exec();
}

void ImportRunner::RequestStop() {
    // The one place every stop goes through (the window's close, SIGTERM, SIGINT): the engine
    // checks the flag before its next row, once the statement in flight has finished; a link
    // still stuck in a statement the server never answers is abandoned after a grace period.
    stop_.store(true);
    // The main thread may wait for the run from here on (the destructor), taking no reports.
    queue_.Release();
    stuckLinks_.Arm();
}

void ImportRunner::deliver() {
    queue_.Take(batch_);
    if (batch_.Empty())
        return;
    if (batch_.total)
        total_ = *batch_.total;
    if (batch_.inserted)
        inserted_ = *batch_.inserted;
    for (RunListener* l : listeners_) {
        std::size_t from = 0;
        for (const std::size_t end : batch_.ends) {
            l->LogLine(std::string_view(batch_.text).substr(from, end - from));
            from = end;
        }
        if (batch_.table)
            l->CurrentTable(*batch_.table);
        if (batch_.total)
            l->TotalCount(*batch_.total);
        if (batch_.inserted)
            l->InsertedCount(*batch_.inserted);
        if (batch_.pending)
            l->PendingStatement(*batch_.pending);
        if (batch_.progress)
            l->Progress(*batch_.progress);
        l->ReportsDelivered();
    }
}

void ImportRunner::finished() {
    thread_->wait();
    thread_.reset();
    delivery_->stop();
    deliver(); // the run's last reports come before its end
    status_.running = false;
    ++status_.runsEnded;
    status_.lastEnd = std::chrono::system_clock::now();
    status_.lastFailure = failure_;
    status_.lastError.reset();
    if (failure_)
        status_.lastError = ErrorText::Of(failure_);
    status_.lockHeld = !failure_ && engine_.LastRunFoundLockHeld();
    // Stopped as SIGTERM stops it: the links go with the run.
    if (status_.LastFailedWith<RunStopped>())
        CloseConnections();
    // A copy: a listener may add or remove listeners, or start the next run.
    const std::vector<RunListener*> listeners = listeners_;
    for (RunListener* l : listeners)
        l->RunEnded(status_);
    emit runEnded();
}

void ImportRunner::OpenStaging() {
    components_.dbKarvon.Open();
}

bool ImportRunner::ConnectCatalog(const std::string& host) {
    TmySQLDatabase& db = components_.dbPlimsa;
    db.SetHost(host);
    db.Open();
    return db.Connected();
}

bool ImportRunner::StartConnect(const std::string& host,
                                std::function<void(const ConnectResult&)> done) {
    if (status_.running || Connecting())
        return false;
    connectResult_ = {};
    connectThread_.reset(QThread::create([this, host] {
        try {
            connectResult_.connected = ConnectCatalog(host);
        } catch (...) {
            connectResult_.error = ErrorText::Current();
        }
    }));
    // Emitted on the connect's thread, handled here on the main thread.
    connect(
        connectThread_.get(), &QThread::finished, this,
        [this, done = std::move(done)] {
            connectThread_->wait();
            connectThread_.reset();
            done(connectResult_);
        },
        Qt::QueuedConnection);
    connectThread_->start();
    return true;
}

void ImportRunner::CloseConnections() {
    components_.dbPlimsa.Close();
    components_.dbKarvon.Close();
}
