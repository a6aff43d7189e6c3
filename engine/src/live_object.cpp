// The count of live engine objects (see LiveObject in internal.h).
#include <atomic>

#include "engine/src/internal.h"

namespace engine_impl {
namespace {

std::atomic<int> g_live{0};

}  // namespace

LiveObject::LiveObject() {
    ++g_live;
}

LiveObject::LiveObject(const LiveObject&) {
    ++g_live;
}

LiveObject::~LiveObject() {
    --g_live;
}

int LiveObject::Count() {
    return g_live.load();
}

}  // namespace engine_impl
