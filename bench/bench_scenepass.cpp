// Scene observation: one ObsSourceListener::runPass over 10, 100 and 1,000 items of a real libobs
// scene (nine in ten are window or game captures), beside the floor of enumerating the same items
// with the same libobs reads and nothing else, and the share of a pass that the module's thread
// (OBS's UI thread) pays: the current scene and its sources' settings, read for the listener. Then, while passes run back to back on a worker
// thread, getSourceRect is timed call by call from this thread: the longest wait bounds the
// longest time a pass holds the listener's mutex; the floor is the same call with no pass running.
#include "BenchSupport.h"
#include "ObsFixture.h"
#include "scene/ObsSourceListener.h"
#include "scene/SceneHandOff.h"
#include "scene/SceneSettings.h"

#include <benchmark/benchmark.h>
#include <graphics/matrix4.h>
#include <obs-frontend-api.h>

#include <QCoreApplication>
#include <QRect>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

class BigScene {
public:
    explicit BigScene(int items)
    {
        scene = obs_scene_create_private("bench big scene");
        for (int i = 0; i < items; ++i) {
            const QByteArray name = "Item " + QByteArray::number(i);
            obs_source_t* source = nullptr;
            if (i == items / 2) {
                source = ObsFixture::createGameCapture(name.constData(), QString::fromLatin1(BenchSupport::GameWindow));
                game = source;
            } else if (i % 10 == 9) {
                source = ObsFixture::createSource(ObsFixture::ImageId, name.constData());
            } else {
                const QString window = QStringLiteral("Window %1:Class%1:program%1.exe").arg(i);
                source = i % 2 ? ObsFixture::createWindowCapture(name.constData(), window, 1280, 720)
                               : ObsFixture::createGameCapture(name.constData(), window);
            }
            ObsFixture::addItem(scene, source, float(i % 40) * 10.5f, float(i / 40) * 7.25f, 0.5f, 0.5f);
            sources.push_back(source);
        }
        ObsFixture::setCurrentScene(scene);
    }
    ~BigScene()
    {
        ObsFixture::setCurrentScene(nullptr);
        for (obs_source_t* source : sources)
            obs_source_release(source);
        obs_scene_release(scene);
    }

    obs_scene_t* scene = nullptr;
    obs_source_t* game = nullptr;
    std::vector<obs_source_t*> sources;
};

void scenePass(benchmark::State& state)
{
    BigScene scene(int(state.range(0)));
    ObsSourceListener listener;
    listener.runPass(); // the first pass adds everything; the timed ones compare
    for (auto _ : state)
        listener.runPass();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void settingsRead(benchmark::State& state)
{
    BigScene scene(int(state.range(0)));
    for (auto _ : state) {
        OBSSourceAutoRelease current;
        SceneSettings settings;
        SceneHandOff::readCurrent(current, settings);
        benchmark::DoNotOptimize(settings.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What any pass must pay: the current scene, the enumeration and every libobs read the record
// needs, written to plain locals.
bool floorItem(obs_scene_t* scene, obs_sceneitem_t* item, void* param)
{
    auto* sum = static_cast<size_t*>(param);
    obs_source_t* source = obs_sceneitem_get_source(item);
    obs_transform_info transform {};
    obs_sceneitem_get_info(item, &transform);
    const char* name = obs_source_get_name(source);
    const bool showing = obs_source_showing(source);
    const char* id = obs_source_get_id(source);
    const auto icon = obs_source_get_icon_type(id);
    const char* sceneName = obs_source_get_name(obs_scene_get_source(scene));
    *sum += size_t(name[0]) + size_t(showing) + size_t(id[0]) + size_t(sceneName[0]);
    if (icon == OBS_ICON_TYPE_WINDOW_CAPTURE || icon == OBS_ICON_TYPE_GAME_CAPTURE) {
        obs_data_t* settings = obs_source_get_settings(source);
        *sum += strlen(obs_data_get_string(settings, "window"));
        obs_data_release(settings);
        *sum += obs_source_get_width(source) + obs_source_get_height(source) + size_t(transform.pos.x);
        // A capture's placement: its draw transform and crop.
        matrix4 draw;
        obs_sceneitem_get_draw_transform(item, &draw);
        obs_sceneitem_crop crop {};
        obs_sceneitem_get_crop(item, &crop);
        *sum += size_t(draw.t.x) + size_t(crop.left);
    }
    return true;
}

void enumerationFloor(benchmark::State& state)
{
    BigScene bigScene(int(state.range(0)));
    size_t sum = 0;
    for (auto _ : state) {
        obs_source_t* sceneSource = obs_frontend_get_current_scene();
        obs_scene_enum_items(obs_scene_from_source(sceneSource), floorItem, &sum);
        obs_source_release(sceneSource);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Call-by-call latency of getSourceRect, in nanoseconds, for `ms` milliseconds.
std::vector<double> timeQueries(ObsSourceListener& listener, obs_source_t* source, int ms)
{
    std::vector<double> samples;
    samples.reserve(size_t(ms) * 20000);
    const uint64_t end = BenchSupport::nowNs() + uint64_t(ms) * 1000000ull;
    QRect rect;
    for (;;) {
        const uint64_t before = BenchSupport::nowNs();
        if (before >= end)
            break;
        listener.getSourceRect(rect, source);
        const uint64_t after = BenchSupport::nowNs();
        samples.push_back(double(after - before));
    }
    if (rect.width() <= 0)
        samples.clear(); // the game capture's entry was never found: the figure would mean nothing
    return samples;
}

int queryMs()
{
    const int short_ = qEnvironmentVariableIntValue("GHM_BENCH_SHORT");
    return short_ ? 300 : 1500;
}

void lockHold(benchmark::State& state)
{
    BigScene scene(int(state.range(0)));
    ObsSourceListener listener;
    listener.runPass();
    for (auto _ : state) {
        const BenchSupport::Summary idle = BenchSupport::summarize(timeQueries(listener, scene.game, queryMs() / 3));

        std::atomic<bool> running {true};
        std::atomic<int> passes {0};
        std::thread worker([&] {
            while (running.load()) {
                listener.runPass();
                ++passes;
            }
        });
        const uint64_t start = BenchSupport::nowNs();
        const BenchSupport::Summary busy = BenchSupport::summarize(timeQueries(listener, scene.game, queryMs()));
        running = false;
        worker.join();
        state.SetIterationTime(double(BenchSupport::nowNs() - start) / 1e9);
        if (busy.count == 0 || idle.count == 0) {
            state.SkipWithError("getSourceRect did not find the game capture");
            break;
        }
        state.counters["idleMedianNs"] = idle.median;
        state.counters["idleP99Ns"] = idle.p99;
        state.counters["idleMaxNs"] = idle.max;
        state.counters["busyMedianNs"] = busy.median;
        state.counters["busyP99Ns"] = busy.p99;
        state.counters["busyP999Ns"] = busy.p999;
        state.counters["busyMaxNs"] = busy.max;
        state.counters["queries"] = double(busy.count);
        state.counters["passes"] = passes.load();
    }
}

void itemCounts(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("items");
    for (int items : {10, 100, 1000})
        bench->Arg(items);
}

} // namespace

BENCHMARK(scenePass)->Apply(itemCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(settingsRead)->Apply(itemCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(enumerationFloor)->Apply(itemCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(lockHold)->Apply(itemCounts)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

GHM_BENCH_OBS_MAIN()
