#include "runner/ImportRunner.h"

#include "config/Config.h"

#include <QTimer>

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

ImportRunner::ImportRunner(Options options, RunView& view, ErrorSink errors, QObject* parent)
    : QObject(parent), options_(std::move(options)), errors_(std::move(errors)),
      engine_(components_, view, options_.drives) {
    if (options_.configure)
        options_.configure(components_);
    engine_.SetStopFlag(&stop_);
    engine_.SetBatchRows(options_.batchRows);
    // The schedule counts from here, before the front end's start-up steps.
    schedule_ = new QTimer(this);
    schedule_->setObjectName("Timer1");
    schedule_->setInterval(options_.intervalMs);
    schedule_->start();
}

ImportRunner::Outcome ImportRunner::Guard(const std::function<void()>& step) {
    Outcome outcome = Outcome::Completed;
    try {
        step();
    } catch (...) {
        const auto described = ErrorText::Current();
        outcome = Outcome::Failed;
        if (described) {
            if (described->kind == ErrorText::Kind::Configuration)
                outcome = Outcome::ConfigurationError;
            else if (described->kind == ErrorText::Kind::Stopped)
                outcome = Outcome::Stopped;
            if (errors_)
                errors_(*described);
        }
    }
    return outcome;
}
