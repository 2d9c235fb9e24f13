#include "platform/concurrency/ModelLoading.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace velnote::platform {
namespace {

struct Listeners {
    // Held while a listener runs, so that a token being dropped waits for its calls.
    std::mutex mutex;
    std::map<std::uint64_t, ModelLoading::Listener> byId;
    std::uint64_t nextId = 1;
};

Listeners& listeners() {
    static auto* all = new Listeners();
    return *all;
}

void announce(bool loading) {
    Listeners& all = listeners();
    std::lock_guard lock(all.mutex);
    for (const auto& [id, listener] : all.byId) {
        try {
            listener(loading);
        } catch (...) {
            // A listener's failure must not fail the load it watches.
        }
    }
}

} // namespace

ObserverToken ModelLoading::listen(Listener listener) {
    Listeners& all = listeners();
    std::lock_guard lock(all.mutex);
    const std::uint64_t id = all.nextId++;
    all.byId.emplace(id, std::move(listener));
    return ObserverToken([id] {
        Listeners& owner = listeners();
        std::lock_guard inner(owner.mutex);
        owner.byId.erase(id);
    });
}

ModelLoading::Scope::Scope() {
    announce(true);
}

ModelLoading::Scope::~Scope() {
    announce(false);
}

} // namespace velnote::platform
