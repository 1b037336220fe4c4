// Converting a 4000 x 3000 JPEG into the Kestrix's startup screen (read without the
// toolkit, fitted at high quality, placed, turned into 16-bit pixels and written), against
// the toolkit's loading of the JPEG alone.
#include "bench/support/PageCacheFolder.h"
#include "bench/support/Ratio.h"
#include "kestrix_manager/manage/PictureFile.h"
#include "kestrix_manager/manage/StartupScreen.h"

#include <benchmark/benchmark.h>

#include <wx/image.h>
#include <wx/init.h>

#include <vector>

namespace {

struct Photo {
    Photo() {
        wxInitAllImageHandlers();
        // A photo-like picture: smooth gradients with fine detail, so the JPEG is not trivial.
        wxImage image(4000, 3000);
        unsigned char* p = image.GetData();
        for (int y = 0; y < 3000; ++y)
            for (int x = 0; x < 4000; ++x) {
                *p++ = static_cast<unsigned char>((x / 16 + (x * y) % 7) & 0xFF);
                *p++ = static_cast<unsigned char>((y / 12 + (x ^ y) % 5) & 0xFF);
                *p++ = static_cast<unsigned char>(((x + y) / 28) & 0xFF);
            }
        image.SetOption(wxIMAGE_OPTION_QUALITY, 90);
        if (!image.SaveFile(path, wxBITMAP_TYPE_JPEG))
            std::abort();
    }
    wxInitializer init;
    kxbench::PageCacheFolder folder;
    std::string path = folder / "photo.jpg";
    std::string output = folder / STARTUP_SCREEN_FILE_NAME;
};

Photo& Picture() {
    static Photo photo;
    return photo;
}

void BM_LoadJpeg4000x3000(benchmark::State& state) {
    auto& photo = Picture();
    for (auto _ : state) {
        wxImage image;
        if (!image.LoadFile(photo.path, wxBITMAP_TYPE_ANY))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.GetData());
    }
}
// At least 0.3 s a time, once on each core in turn: one load or conversion alone caught
// one moment of one core of a shared machine.
BENCHMARK(BM_LoadJpeg4000x3000)->Unit(benchmark::kMillisecond)->MinTime(0.3);

void BM_ConvertStartupScreen4000x3000(benchmark::State& state) {
    auto& photo = Picture();
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        const StartupScreenPicture screen = ReadStartupScreenPicture(photo.path, 240, 320, nullptr, nullptr);
        if (screen.read != manage::PictureRead::Read) {
            state.SkipWithError("read failed");
            return;
        }
        const manage::RgbPicture& canvas = screen.canvas;
        ImageToRgb565(canvas.rgb.data(), canvas.width, canvas.height, bytes);
        if (canvas.rgb.empty() || !WriteStartupScreenFile(photo.output, bytes))
            state.SkipWithError("conversion failed");
    }
}
BENCHMARK(BM_ConvertStartupScreen4000x3000)->Unit(benchmark::kMillisecond)->MinTime(0.3);

} // namespace

KX_BENCH_EACH_CORE("BM_LoadJpeg4000x3000|BM_ConvertStartupScreen4000x3000");
// At most 1.5 times the load's time: at least 1/1.5 of its rate.
KX_BENCH_RATIO("startup screen from a 4000x3000 JPEG vs loading the JPEG", "BM_ConvertStartupScreen4000x3000",
               "BM_LoadJpeg4000x3000", 1.0 / 1.5);
