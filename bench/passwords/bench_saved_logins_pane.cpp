// The saved-logins pane at 10,000 logins: from the moment the view model holds the opened logins
// ("data loaded") to the first painted page of the list: the sort the pane applies from its stored
// choice, the list model's reset, the view's layout and the painting of the visible rows. The
// opening of the logins (off the interface thread, before the pane is involved) is outside the
// timing; so is the making of the stored logins.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPixmap>

#include <memory>
#include <string>
#include <vector>

#include "app/passwords/saved_logins_pane.h"
#include "app/passwords/saved_logins_view_model.h"
#include "bench/support/saved_logins_store.h"

namespace {

constexpr int kItems = 10000;

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "passwords_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

struct Fixture {
    std::unique_ptr<bench_support::SavedLoginsStore> store;
    std::unique_ptr<app::SavedLoginsViewModel> model;
    std::string error;

    Fixture() {
        ensureApplication();
        store = std::make_unique<bench_support::SavedLoginsStore>(kItems, kItems);
        if (!store->error.empty()) {
            error = store->error;
            return;
        }
        app::SavedLoginsViewModel::Dependencies d;
        d.sendEvent = [](const app::StatisticEvent&) {};
        d.postCredentialsSaved = [] {};
        d.loadIcon = [](const QString&, std::function<void(const QImage&)>) {};
        model = std::make_unique<app::SavedLoginsViewModel>(store->manager, nullptr, d);
        model->setup();
        QElapsedTimer waited;
        waited.start();
        while (!model->isLoaded() && waited.elapsed() < 300'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (model->sortedItems().size() != std::size_t(kItems))
            error = "the view model loaded " + std::to_string(model->sortedItems().size()) + " saved logins" + (model->isLoaded() ? "" : " (not finished)");
    }
};

void BM_SavedLoginsFirstPage10k(benchmark::State& state) {
    Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    for (auto _ : state) {
        auto pane = std::make_unique<app::SavedLoginsPane>(
            app::SavedLoginsPane::Dependencies{[](const app::StatisticEvent&) {}, [](const QUrl&) {}});
        pane->view()->resize(720, 520);
        pane->setViewModel(f.model.get());
        const QPixmap page = pane->view()->grab();
        benchmark::DoNotOptimize(page.cacheKey());

        state.PauseTiming();
        if (pane->model()->rowCount() != kItems) state.SkipWithError("the pane does not list every saved login");
        pane.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SavedLoginsFirstPage10k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
