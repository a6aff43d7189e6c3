// The message path on the host: one Send and one batch of texts into a half-full inbox, against
// the named-lock round trips alone that every Send pays; an idle Receive; the byte vector's zero
// fill. The two ends of the channel live in this process (blocks are keyed by the ids given).

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/qel/vector.h"
#include "scene/message_channel.h"
#include "scene/shmem/mutex_lock.h"

namespace {

constexpr uint32_t kHost = 31001;
constexpr uint32_t kClient = 32002;
// Half of what the client's inbox may hold beside the host's own inbox.
constexpr uint64_t kHalfFull = 262000;
constexpr uint64_t kTextSize = 100;

void UsePrivateDataFolder() {
    static bool done = false;
    if (!done) {
        char pattern[] = "/tmp/vrx-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            setenv("XDG_DATA_HOME", pattern, 1);
        }
        done = true;
    }
}

struct Link {
    Link() {
        UsePrivateDataFolder();
        static int n = 0;
        // Named after a live process, so that the second end's start does not take the first
        // one's file for stale.
        const std::string name = std::to_string(getpid()) + "_" + std::to_string(++n);
        host = ShmemMessageChannel::Create(kHost, name.c_str());
        client = ShmemMessageChannel::Create(kClient, name.c_str());
        host->SetTargetProcess(kClient);
        client->SetTargetProcess(kHost);
        // A half-full inbox of framed 100-byte texts.
        halfFull.push_back('|');
        halfFull.push_back('|');
        const std::string text(kTextSize, 'h');
        while (halfFull.size() + kTextSize + 3 <= kHalfFull) {
            scene_framing::AppendFramedText(&halfFull, text.data(), text.size());
        }
        Refill();
    }
    ~Link() {
        delete client;
        delete host;
    }
    void Refill() { client->WriteBlock(kClient, halfFull.data(), halfFull.size()); }

    ShmemMessageChannel* host = nullptr;
    ShmemMessageChannel* client = nullptr;
    qel::vector<char> halfFull;
};

// What one Send cannot do without: the channel mutex and the message file's mutex, each taken
// and released once.
void BM_LockRoundTrips(benchmark::State& state) {
    Link link;
    MutexLock channelMutex(link.host->GetMutexPath().c_str(), 0);
    MutexLock fileMutex(link.host->GetMessageFilePath().c_str(), 0);
    for (auto _ : state) {
        channelMutex.Lock();
        fileMutex.Lock();
        fileMutex.Unlock();
        channelMutex.Unlock();
    }
}
BENCHMARK(BM_LockRoundTrips);

void BM_SendIntoHalfFullInbox(benchmark::State& state) {
    Link link;
    const qel::basic_string text(std::string(kTextSize, 'm').c_str());
    int sinceRefill = 0;
    for (auto _ : state) {
        if (link.host->Send(text) != 0) {
            state.SkipWithError("send failed");
            break;
        }
        if (++sinceRefill == 500) {
            state.PauseTiming();
            link.Refill();
            sinceRefill = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendIntoHalfFullInbox);

// The texts one Update writes together, as many as the argument.
void BM_SendBatchIntoHalfFullInbox(benchmark::State& state) {
    Link link;
    const uint64_t count = static_cast<uint64_t>(state.range(0));
    const std::string text(kTextSize, 'b');
    std::vector<ShmemBytes> texts(count, ShmemBytes{text.data(), text.size()});
    std::vector<char> sent(count);
    uint64_t sinceRefill = 0;
    for (auto _ : state) {
        link.host->SendTexts(texts.data(), count, reinterpret_cast<bool*>(sent.data()));
        if (!sent[count - 1]) {
            state.SkipWithError("send failed");
            break;
        }
        sinceRefill += count;
        if (sinceRefill >= 500) {
            state.PauseTiming();
            link.Refill();
            sinceRefill = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_SendBatchIntoHalfFullInbox)->Arg(1)->Arg(8)->Arg(32);

void BM_IdleReceive(benchmark::State& state) {
    Link link;
    qel::vector<qel::basic_string> texts;
    for (auto _ : state) {
        link.host->Receive(&texts);
    }
}
BENCHMARK(BM_IdleReceive);

void BM_ByteVectorResize(benchmark::State& state) {
    qel::vector<char> bytes;
    const uint64_t size = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        bytes.clear();
        bytes.resize(size);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_ByteVectorResize)->Arg(4096)->Arg(262144);

}  // namespace

BENCHMARK_MAIN();
