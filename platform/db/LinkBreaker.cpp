#include "platform/db/LinkBreaker.h"

#include "platform/db/TmySQLDatabase.h"

LinkBreaker::LinkBreaker(std::vector<TmySQLDatabase*> links, std::chrono::milliseconds grace)
    : links_(std::move(links)), grace_(grace) {
}

LinkBreaker::~LinkBreaker() {
    {
        const std::lock_guard<std::mutex> lock(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
}

void LinkBreaker::Arm() {
    const std::lock_guard<std::mutex> lock(lock_);
    if (armed_ || quit_)
        return;
    armed_ = true;
    watcher_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(lock_);
        if (wake_.wait_for(lock, grace_, [this] { return quit_; }))
            return;
        // An honest run has reached its next stop point by now: a link still waiting for an
        // answer is stuck, and so is one that starts waiting from now on.
        do {
            for (TmySQLDatabase* db : links_)
                if (db->InStatement())
                    db->Abandon();
        } while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return quit_; }));
    });
}
