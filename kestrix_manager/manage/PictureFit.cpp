// The fit of a picture's rows to a new size, and the scaler it shares with the whole
// picture's: made smaller, each new pixel the average of the pixels it covers; made
// larger, bicubic.
#include "kestrix_manager/manage/PictureFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace manage {
namespace {

// The span [start, end) of source pixels that new pixel `i` of `to` is made of when an
// axis of `from` pixels is made smaller, and the source pixels it reaches, from `first`
// to `last`.
struct AreaSpan {
    double start;
    double end;
    int first;
    int last;

    AreaSpan(int from, int to, int i) {
        const double ratio = static_cast<double>(from) / to;
        start = i * ratio;
        end = std::min<double>(from, (i + 1) * ratio);
        first = std::min(from - 1, static_cast<int>(start));
        last = std::max(first, std::min(from - 1, static_cast<int>(std::ceil(end)) - 1));
    }
    // How much of source pixel `s` lies inside: 1 for the pixels between the ends.
    double covered(int s) const { return std::max(0.0, std::min<double>(end, s + 1) - std::max<double>(start, s)); }
};

// The source pixels each new pixel of one axis is made of, with their weights.
struct AxisTaps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // count[i] weights per new pixel, from offset[i]
    std::vector<size_t> offset;
};

float Cubic(float x) {
    // Catmull-Rom: passes through the source pixels, no ringing beyond one pixel.
    x = std::fabs(x);
    if (x < 1.0f)
        return 1.5f * x * x * x - 2.5f * x * x + 1.0f;
    if (x < 2.0f)
        return -0.5f * x * x * x + 2.5f * x * x - 4.0f * x + 2.0f;
    return 0.0f;
}

AxisTaps MakeTaps(int from, int to) {
    AxisTaps taps;
    taps.first.resize(to);
    taps.count.resize(to);
    taps.offset.resize(to);
    const double ratio = static_cast<double>(from) / to;
    if (to <= from) {
        // Each new pixel the average of the source pixels its span covers.
        for (int i = 0; i < to; ++i) {
            const AreaSpan span(from, to, i);
            taps.offset[i] = taps.weights.size();
            taps.first[i] = span.first;
            taps.count[i] = span.last - span.first + 1;
            for (int s = span.first; s <= span.last; ++s)
                taps.weights.push_back(static_cast<float>(span.covered(s) / ratio));
        }
        return taps;
    }
    for (int i = 0; i < to; ++i) {
        taps.offset[i] = taps.weights.size();
        const double centre = (i + 0.5) * ratio - 0.5;
        const int base = static_cast<int>(std::floor(centre));
        const int first = std::max(0, base - 1);
        const int last = std::min(from - 1, base + 2);
        taps.first[i] = first;
        taps.count[i] = last - first + 1;
        float sum = 0.0f;
        for (int s = first; s <= last; ++s)
            sum += Cubic(static_cast<float>(centre - s));
        for (int s = first; s <= last; ++s)
            taps.weights.push_back(sum != 0.0f ? Cubic(static_cast<float>(centre - s)) / sum : 0.0f);
    }
    return taps;
}

std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// One axis made smaller, in whole numbers: new pixel i is made of source pixels
// first[i] to last[i], each weighing the part of it inside the span in 2^-shift steps.
// Only the span's ends are partly inside: the pixels between weigh `whole`. Sums of
// whole numbers come out the same in any order, so rows handed over from the bottom, in
// passes or in bulk make the very screen that rows from the top make.
struct AreaAxis {
    std::vector<int> first;
    std::vector<int> last;
    std::vector<std::uint64_t> firstWeight;
    std::vector<std::uint64_t> lastWeight;
    std::vector<std::uint64_t> total;  // the weights of new pixel i together
    std::uint64_t whole;

    AreaAxis(int from, int to, int shift) : whole(std::uint64_t{1} << shift) {
        for (int i = 0; i < to; ++i) {
            const AreaSpan span(from, to, i);
            const auto weigh = [&](int s) { return static_cast<std::uint64_t>(std::llround(span.covered(s) * whole)); };
            first.push_back(span.first);
            last.push_back(span.last);
            firstWeight.push_back(weigh(span.first));
            lastWeight.push_back(weigh(span.last));
            total.push_back(span.last == span.first
                                ? firstWeight.back()
                                : firstWeight.back() + lastWeight.back() +
                                      whole * static_cast<std::uint64_t>(span.last - span.first - 1));
        }
    }
    int size() const { return static_cast<int>(first.size()); }
    std::uint64_t weight(int i, int s) const {
        return s == first[i] ? firstWeight[i] : s == last[i] ? lastWeight[i] : whole;
    }
    // The weights of source pixels `from` to `to` (within new pixel i's) together.
    std::uint64_t weight(int i, int from, int to) const {
        if (from == to)
            return weight(i, from);
        std::uint64_t w = whole * static_cast<std::uint64_t>(to - from + 1);
        if (from == first[i])
            w -= whole - firstWeight[i];
        if (to == last[i])
            w -= whole - lastWeight[i];
        return w;
    }
    // The first new pixel whose span holds source pixel `s` (or reaches past it).
    int firstHolding(int s) const {
        return static_cast<int>(std::lower_bound(last.begin(), last.end(), s) - last.begin());
    }
};

// The bits that a count of the most source pixels a new pixel of `to` made of `from`
// may reach takes.
int SpanBits(int from, int to) {
    const std::uint64_t most = static_cast<std::uint64_t>(from) / static_cast<std::uint64_t>(to) + 2;
    int bits = 0;
    while ((std::uint64_t{1} << bits) < most)
        ++bits;
    return bits;
}

} // namespace

RgbPicture ScalePicture(const RgbPicture& picture, int width, int height, const std::function<bool()>& cancelled) {
    RgbPicture out;
    if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0)
        return out;
    const AxisTaps across = MakeTaps(picture.width, width);
    const AxisTaps down = MakeTaps(picture.height, height);
    // Across first, row by row of the source, then down.
    std::vector<float> rows(static_cast<size_t>(width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y) {
        if ((y & 63) == 0 && cancelled && cancelled())
            return out;
        const std::uint8_t* in = picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3;
        float* row = rows.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            float r = 0, g = 0, b = 0;
            const float* w = across.weights.data() + across.offset[x];
            const std::uint8_t* p = in + static_cast<size_t>(across.first[x]) * 3;
            for (int k = 0; k < across.count[x]; ++k, p += 3) {
                r += w[k] * p[0];
                g += w[k] * p[1];
                b += w[k] * p[2];
            }
            row[x * 3] = r;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = b;
        }
    }
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<size_t>(width) * height * 3);
    const size_t stride = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        const float* w = down.weights.data() + down.offset[y];
        std::uint8_t* target = out.rgb.data() + static_cast<size_t>(y) * stride;
        for (size_t i = 0; i < stride; ++i) {
            float v = 0;
            const float* column = rows.data() + static_cast<size_t>(down.first[y]) * stride + i;
            for (int k = 0; k < down.count[y]; ++k, column += stride)
                v += w[k] * *column;
            target[i] = ToByte(v);
        }
    }
    return out;
}

// The sums of a picture made smaller, in whole numbers: each new pixel's channels the
// sum of its source pixels by their weights across and down so far, gathered one source
// row at a time: the row's sums across first (the pixels between a span's ends added
// as they stand, then weighed once), then added down into the new rows whose spans
// hold it. Weighed in 2^-16 steps, or coarser where a span is so large that the sums
// could pass 64 bits.
struct ScaledRows::Area {
    static int Shift(int fromWidth, int fromHeight, int width, int height) {
        const int bits = 8 + SpanBits(fromWidth, width) + SpanBits(fromHeight, height);
        return std::clamp((63 - bits) / 2, 0, 16);
    }

    int shift;
    AreaAxis across;
    AreaAxis down;
    std::vector<std::uint64_t> sums;
    std::vector<std::uint64_t> line;

    Area(int fromWidth, int fromHeight, int width, int height)
        : shift(Shift(fromWidth, fromHeight, width, height)), across(fromWidth, width, shift),
          down(fromHeight, height, shift),
          sums(static_cast<size_t>(width) * height * 3), line(static_cast<size_t>(width) * 3) {}

    void acrossRow(const std::uint8_t* rgb) {
        const int columns = across.size();
        for (int x = 0; x < columns; ++x) {
            const int first = across.first[x];
            const int last = across.last[x];
            const std::uint8_t* p = rgb + static_cast<size_t>(first) * 3;
            std::uint64_t w = across.firstWeight[x];
            std::uint64_t r = w * p[0], g = w * p[1], b = w * p[2];
            if (last > first) {
                std::uint32_t innerR = 0, innerG = 0, innerB = 0;
                const std::uint8_t* end = rgb + static_cast<size_t>(last) * 3;
                for (p += 3; p < end; p += 3) {
                    innerR += p[0];
                    innerG += p[1];
                    innerB += p[2];
                }
                w = across.lastWeight[x];
                r += (static_cast<std::uint64_t>(innerR) << shift) + w * p[0];
                g += (static_cast<std::uint64_t>(innerG) << shift) + w * p[1];
                b += (static_cast<std::uint64_t>(innerB) << shift) + w * p[2];
            }
            line[x * 3] = r;
            line[x * 3 + 1] = g;
            line[x * 3 + 2] = b;
        }
    }
    // The line added down, into each new row whose span holds source rows `y` to `last`,
    // by their weights together.
    void addDown(int y, int last) {
        const size_t stride = line.size();
        for (int i = down.firstHolding(y); i < down.size() && down.first[i] <= last; ++i) {
            const std::uint64_t w = down.weight(i, std::max(y, down.first[i]), std::min(last, down.last[i]));
            std::uint64_t* target = sums.data() + static_cast<size_t>(i) * stride;
            for (size_t k = 0; k < stride; ++k)
                target[k] += w * line[k];
        }
    }
};

ScaledRows::ScaledRows(int width, int height) : width_(width), height_(height) {}

ScaledRows::~ScaledRows() = default;

void ScaledRows::begin(int width, int height) {
    area_.reset();
    small_ = RgbPicture();
    if (width <= 0 || height <= 0 || width_ <= 0 || height_ <= 0)
        return;
    if (width_ <= width && height_ <= height) {
        area_ = std::make_unique<Area>(width, height, width_, height_);
        return;
    }
    // Made larger on one side means no larger than the new size on either.
    small_.width = width;
    small_.height = height;
    small_.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
}

void ScaledRows::row(int y, const std::uint8_t* rgb) {
    if (area_) {
        area_->acrossRow(rgb);
        area_->addDown(y, y);
    } else if (!small_.rgb.empty()) {
        std::memcpy(small_.rgb.data() + static_cast<size_t>(y) * small_.width * 3, rgb,
                    static_cast<size_t>(small_.width) * 3);
    }
}

void ScaledRows::sameRows(int y, int count, const std::uint8_t* rgb) {
    if (count <= 0)
        return;
    if (!area_) {
        PictureRows::sameRows(y, count, rgb);
        return;
    }
    area_->acrossRow(rgb);
    area_->addDown(y, y + count - 1);
}

void ScaledRows::pixels(int y, int x, int step, int count, const std::uint8_t* rgb) {
    if (!area_) {
        for (int k = 0; k < count && !small_.rgb.empty(); ++k)
            std::memcpy(small_.rgb.data() + (static_cast<size_t>(y) * small_.width + x + k * step) * 3, rgb + k * 3, 3);
        return;
    }
    // Each pixel into the new columns whose spans hold it (one, or two where it is the
    // end of one span and the start of the next), walked along with the pixels.
    Area& area = *area_;
    const AreaAxis& across = area.across;
    std::fill(area.line.begin(), area.line.end(), 0);
    int column = across.firstHolding(x);
    for (int k = 0; k < count; ++k) {
        const int s = x + k * step;
        while (column < across.size() && across.last[column] < s)
            ++column;
        const std::uint8_t* p = rgb + static_cast<size_t>(k) * 3;
        for (int j = column; j < across.size() && across.first[j] <= s; ++j) {
            const std::uint64_t w = across.weight(j, s);
            area.line[j * 3] += w * p[0];
            area.line[j * 3 + 1] += w * p[1];
            area.line[j * 3 + 2] += w * p[2];
        }
    }
    area.addDown(y, y);
}

RgbPicture ScaledRows::result(const std::function<bool()>& cancelled) const {
    if (!area_)
        return small_.rgb.empty() ? RgbPicture() : ScalePicture(small_, width_, height_, cancelled);
    RgbPicture out;
    out.width = width_;
    out.height = height_;
    out.rgb.resize(area_->sums.size());
    // Each sum over the weights it was gathered by, rounded half up.
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const std::uint64_t weights = area_->down.total[y] * area_->across.total[x];
            const size_t at = (static_cast<size_t>(y) * width_ + x) * 3;
            for (int c = 0; c < 3; ++c)
                out.rgb[at + c] = static_cast<std::uint8_t>(
                    weights ? std::min<std::uint64_t>(255, (area_->sums[at + c] + weights / 2) / weights) : 0);
        }
    return out;
}

} // namespace manage
