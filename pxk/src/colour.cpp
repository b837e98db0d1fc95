// Colour transforms on lcms2 (see colour.h).
//
// Each transform owns an lcms2 context of its own, so that threads reading
// different handles share no lcms2 state. lcms2 reads profiles from
// untrusted files here; one it refuses is treated as absent.
#include "colour.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace pxk {
namespace {

struct ContextDeleter {
    void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct ProfileDeleter {
    void operator()(void *p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct TransformDeleter {
    void operator()(void *t) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); }
};
struct CurveDeleter {
    void operator()(cmsToneCurve *c) const { cmsFreeToneCurve(c); }
};
using ContextPtr = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter>;
using ProfilePtr = std::unique_ptr<void, ProfileDeleter>;
using TransformPtr = std::unique_ptr<void, TransformDeleter>;
using CurvePtr = std::unique_ptr<cmsToneCurve, CurveDeleter>;

constexpr cmsUInt32Number kIntent = INTENT_PERCEPTUAL;
constexpr cmsUInt32Number kFlags = cmsFLAGS_BLACKPOINTCOMPENSATION;

// Profiles larger than this are not colour profiles of a photograph; the
// largest real ones (CMYK press profiles with big tables) are a few MiB.
constexpr std::size_t kMaxProfile = 64u << 20;

ContextPtr new_context() {
    ContextPtr c(cmsCreateContext(nullptr, nullptr));
    if (!c)
        fail(PXK_ERR_NOMEM);
    return c;
}

ProfilePtr open_icc(cmsContext ctx, const std::vector<std::uint8_t> &icc) {
    if (icc.size() < 132 || icc.size() > kMaxProfile)
        return nullptr;
    return ProfilePtr(cmsOpenProfileFromMemTHR(ctx, icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

// Tone curves of the transfer characteristics of ITU-T H.273, as lcms2
// parametric curves; null for ones lcms2 cannot express (PQ, HLG) or
// unknown codes.
CurvePtr transfer_curve(cmsContext ctx, int transfer) {
    switch (transfer) {
    case 1: // BT.709
    case 6: // BT.601
    case 14:
    case 15: { // BT.2020, 10 and 12 bits: the BT.709 curve
        const cmsFloat64Number p[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
        return CurvePtr(cmsBuildParametricToneCurve(ctx, 4, p));
    }
    case 13: { // sRGB
        const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        return CurvePtr(cmsBuildParametricToneCurve(ctx, 4, p));
    }
    case 4: // gamma 2.2
        return CurvePtr(cmsBuildGamma(ctx, 2.2));
    case 5: // gamma 2.8
        return CurvePtr(cmsBuildGamma(ctx, 2.8));
    case 8: // linear
        return CurvePtr(cmsBuildGamma(ctx, 1.0));
    default:
        return nullptr;
    }
}

// Primaries and white of ITU-T H.273 colour primaries codes; false for
// codes not handled.
bool primaries_of(int code, cmsCIExyYTRIPLE &p, cmsCIExyY &white) {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    white = d65;
    switch (code) {
    case 1: // BT.709 / sRGB
        p = {{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}};
        return true;
    case 4: // BT.470 M
        p = {{0.67, 0.33, 1}, {0.21, 0.71, 1}, {0.14, 0.08, 1}};
        white = {0.310, 0.316, 1.0};
        return true;
    case 5: // BT.601 625
        p = {{0.640, 0.330, 1}, {0.290, 0.600, 1}, {0.150, 0.060, 1}};
        return true;
    case 6: // BT.601 525
    case 7:
        p = {{0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}};
        return true;
    case 9: // BT.2020
        p = {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
        return true;
    case 11: // DCI P3
        p = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
        white = {0.314, 0.351, 1.0};
        return true;
    case 12: // Display P3
        p = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
        return true;
    default:
        return false;
    }
}

// A profile for coded primaries and transfer; null when they are sRGB's
// own (nothing to convert) or not handled.
ProfilePtr coded_profile(cmsContext ctx, int primaries, int transfer) {
    if (primaries == 1 && transfer == 13)
        return nullptr;
    cmsCIExyYTRIPLE p{};
    cmsCIExyY white{};
    if (!primaries_of(primaries, p, white))
        return nullptr;
    CurvePtr curve = transfer_curve(ctx, transfer);
    if (!curve)
        return nullptr;
    cmsToneCurve *curves[3] = {curve.get(), curve.get(), curve.get()};
    return ProfilePtr(cmsCreateRGBProfileTHR(ctx, &white, &p, curves));
}

cmsUInt32Number bgr_format(int bpp) {
    switch (bpp) {
    case 24:
        return TYPE_BGR_8;
    case 32:
        return TYPE_BGRA_8;
    case 48:
        return TYPE_BGR_16;
    case 64:
        return TYPE_BGRA_16;
    default:
        return 0;
    }
}

// A transform of lcms2 between two pixel formats.
class LcmsTransform final : public ColourTransform {
  public:
    LcmsTransform(ContextPtr ctx, TransformPtr rows, TransformPtr palette, int out_bpp)
        : ctx_(std::move(ctx)), rows_(std::move(rows)), palette_(std::move(palette)), out_bpp_(out_bpp) {}
    ~LcmsTransform() override {
        // Transforms first: they belong to the context.
        rows_.reset();
        palette_.reset();
    }
    int out_bpp() const override { return out_bpp_; }
    void palette(Palette &pal, int n) const override {
        if (palette_ && n > 0)
            cmsDoTransform(palette_.get(), pal.entries, pal.entries, static_cast<cmsUInt32Number>(n));
    }
    void rows(const std::uint8_t *src, std::size_t src_stride, std::uint8_t *dst, std::size_t dst_stride, int width,
              int height) const override {
        if (rows_ && width > 0 && height > 0)
            cmsDoTransformLineStride(rows_.get(), src, dst, static_cast<cmsUInt32Number>(width),
                                     static_cast<cmsUInt32Number>(height),
                                     static_cast<cmsUInt32Number>(src_stride),
                                     static_cast<cmsUInt32Number>(dst_stride), 0, 0);
    }

  private:
    ContextPtr ctx_;
    TransformPtr rows_;
    TransformPtr palette_;
    int out_bpp_;
};

// Grey through its profile: a table of every level, applied to each
// channel of grey samples however they are laid out (ramp palette, grey
// widened to BGR, 8 or 16 bits); alpha is left alone.
class GreyTable final : public ColourTransform {
  public:
    GreyTable(cmsContext ctx, cmsHPROFILE grey, cmsHPROFILE srgb, int bpp) : bpp_(bpp) {
        wide_ = bpp == 48 || bpp == 64;
        const std::size_t levels = wide_ ? 65536 : 256;
        std::vector<std::uint16_t> in(levels);
        std::vector<std::uint16_t> out(levels * 3);
        for (std::size_t i = 0; i < levels; ++i)
            in[i] = static_cast<std::uint16_t>(wide_ ? i : i * 257);
        TransformPtr t(cmsCreateTransformTHR(ctx, grey, TYPE_GRAY_16, srgb, TYPE_RGB_16, kIntent, kFlags));
        if (!t)
            fail(PXK_ERR_UNSUPPORTED);
        cmsDoTransform(t.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(levels));
        table_.resize(levels);
        for (std::size_t i = 0; i < levels; ++i) {
            const std::uint16_t g = out[i * 3 + 1]; // neutral: green stands for all three
            table_[i] = wide_ ? g : static_cast<std::uint16_t>((g * 255u + 32767u) / 65535u);
        }
    }
    int out_bpp() const override { return bpp_; }
    void palette(Palette &pal, int n) const override {
        for (int i = 0; i < n; ++i) {
            PaletteEntry &e = pal.entries[i];
            e = {static_cast<std::uint8_t>(table_[e.red]), static_cast<std::uint8_t>(table_[e.green]),
                 static_cast<std::uint8_t>(table_[e.blue])};
        }
    }
    void rows(const std::uint8_t *src, std::size_t src_stride, std::uint8_t *dst, std::size_t dst_stride, int width,
              int height) const override {
        const int channels = bpp_ == 24 || bpp_ == 48 ? 3 : 4;
        const auto w = static_cast<std::size_t>(width);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t *s = src + static_cast<std::size_t>(y) * src_stride;
            std::uint8_t *d = dst + static_cast<std::size_t>(y) * dst_stride;
            if (wide_) {
                for (std::size_t x = 0; x < w * static_cast<std::size_t>(channels); ++x) {
                    std::uint16_t v;
                    std::memcpy(&v, s + 2 * x, 2);
                    if (channels == 3 || x % 4 != 3)
                        v = table_[v];
                    std::memcpy(d + 2 * x, &v, 2);
                }
            } else {
                for (std::size_t x = 0; x < w * static_cast<std::size_t>(channels); ++x)
                    d[x] = channels == 4 && x % 4 == 3 ? s[x] : static_cast<std::uint8_t>(table_[s[x]]);
            }
        }
    }

  private:
    int bpp_;
    bool wide_ = false;
    std::vector<std::uint16_t> table_;
};

// 8-bit RGB from a matrix-shaper profile (three tone curves and the
// colorants: what cameras, phones and the working spaces use) to sRGB,
// which is one too: each sample to linear light through a table of its
// 256 levels, a 3x3 matrix through the profile connection space, then
// sRGB's curve through a table of 16384 linear levels. With such profiles
// every intent is the colorimetric one and both black points are zero, so
// this is what lcms2 computes, to rounding, at several times its speed.
class MatrixShaper final : public ColourTransform {
  public:
    // Null when either profile is not a matrix-shaper one.
    static std::unique_ptr<ColourTransform> make(cmsHPROFILE in, cmsHPROFILE srgb, int bpp) {
        if ((bpp != 24 && bpp != 32) || !cmsIsMatrixShaper(in) || !cmsIsMatrixShaper(srgb) ||
            cmsGetColorSpace(in) != cmsSigRgbData)
            return nullptr;
        double m_in[9], m_out[9];
        if (!colorants(in, m_in) || !colorants(srgb, m_out))
            return nullptr;
        double inv[9];
        if (!invert(m_out, inv))
            return nullptr;
        auto t = std::unique_ptr<MatrixShaper>(new MatrixShaper(bpp));
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int k = 0; k < 3; ++k)
                    v += inv[r * 3 + k] * m_in[k * 3 + c];
                t->matrix_[r * 3 + c] = static_cast<float>(v);
            }
        const cmsTagSignature trc[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        for (int c = 0; c < 3; ++c) {
            const auto *curve = static_cast<const cmsToneCurve *>(cmsReadTag(in, trc[c]));
            if (curve == nullptr)
                return nullptr;
            for (int i = 0; i < 256; ++i)
                t->linear_[c][i] = cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(i / 255.0));
        }
        // sRGB's own curve, inverted, for all three channels (they are the same).
        const auto *out_curve = static_cast<const cmsToneCurve *>(cmsReadTag(srgb, cmsSigGreenTRCTag));
        if (out_curve == nullptr)
            return nullptr;
        cmsToneCurve *reverse = cmsReverseToneCurve(out_curve);
        if (reverse == nullptr)
            return nullptr;
        for (int i = 0; i < kLevels; ++i) {
            const float v = cmsEvalToneCurveFloat(reverse, static_cast<cmsFloat32Number>(i) / (kLevels - 1));
            t->encode_[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
        }
        cmsFreeToneCurve(reverse);
        return t;
    }
    int out_bpp() const override { return bpp_; }
    void palette(Palette &, int) const override {}
    void rows(const std::uint8_t *src, std::size_t src_stride, std::uint8_t *dst, std::size_t dst_stride, int width,
              int height) const override {
        const int channels = bpp_ / 8;
        const float *m = matrix_;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t *s = src + static_cast<std::size_t>(y) * src_stride;
            std::uint8_t *d = dst + static_cast<std::size_t>(y) * dst_stride;
            for (int x = 0; x < width; ++x, s += channels, d += channels) {
                // Blue, green, red in the layout; the matrix is in R, G, B.
                const float r = linear_[0][s[2]], g = linear_[1][s[1]], b = linear_[2][s[0]];
                const float o[3] = {m[0] * r + m[1] * g + m[2] * b, m[3] * r + m[4] * g + m[5] * b,
                                    m[6] * r + m[7] * g + m[8] * b};
                d[2] = encode(o[0]);
                d[1] = encode(o[1]);
                d[0] = encode(o[2]);
                if (channels == 4)
                    d[3] = s[3];
            }
        }
    }

  private:
    static constexpr int kLevels = 16384;
    explicit MatrixShaper(int bpp) : bpp_(bpp) {}
    std::uint8_t encode(float v) const {
        const float c = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
        return encode_[static_cast<int>(c * (kLevels - 1) + 0.5f)];
    }
    // The colorants as the columns of an RGB to XYZ matrix (row-major).
    static bool colorants(cmsHPROFILE p, double *m) {
        const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        for (int c = 0; c < 3; ++c) {
            const auto *xyz = static_cast<const cmsCIEXYZ *>(cmsReadTag(p, tags[c]));
            if (xyz == nullptr)
                return false;
            m[0 * 3 + c] = xyz->X;
            m[1 * 3 + c] = xyz->Y;
            m[2 * 3 + c] = xyz->Z;
        }
        return true;
    }
    static bool invert(const double *a, double *out) {
        const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                           a[2] * (a[3] * a[7] - a[4] * a[6]);
        if (std::fabs(det) < 1e-12)
            return false;
        out[0] = (a[4] * a[8] - a[5] * a[7]) / det;
        out[1] = (a[2] * a[7] - a[1] * a[8]) / det;
        out[2] = (a[1] * a[5] - a[2] * a[4]) / det;
        out[3] = (a[5] * a[6] - a[3] * a[8]) / det;
        out[4] = (a[0] * a[8] - a[2] * a[6]) / det;
        out[5] = (a[2] * a[3] - a[0] * a[5]) / det;
        out[6] = (a[3] * a[7] - a[4] * a[6]) / det;
        out[7] = (a[1] * a[6] - a[0] * a[7]) / det;
        out[8] = (a[0] * a[4] - a[1] * a[3]) / det;
        return true;
    }
    int bpp_;
    float matrix_[9] = {};
    float linear_[3][256] = {};
    std::uint8_t encode_[kLevels] = {};
};

std::unique_ptr<ColourTransform> lab_transform(const ColourInfo &colour) {
    ContextPtr ctx = new_context();
    cmsCIExyY white{};
    const bool given = colour.white_x > 0 && colour.white_y > 0;
    if (given)
        white = {colour.white_x, colour.white_y, 1.0};
    // The Lab of a TIFF is relative to its white point: a v4 Lab profile
    // of that white, converted to sRGB with the white adapted to D65.
    ProfilePtr lab(cmsCreateLab4ProfileTHR(ctx.get(), given ? &white : nullptr));
    ProfilePtr srgb(cmsCreate_sRGBProfileTHR(ctx.get()));
    if (!lab || !srgb)
        fail(PXK_ERR_UNSUPPORTED);
    TransformPtr t(cmsCreateTransformTHR(ctx.get(), lab.get(), TYPE_Lab_8, srgb.get(), TYPE_BGR_8,
                                         INTENT_RELATIVE_COLORIMETRIC, 0));
    if (!t)
        fail(PXK_ERR_UNSUPPORTED);
    return std::make_unique<LcmsTransform>(std::move(ctx), std::move(t), nullptr, 24);
}

} // namespace

bool icc_is_cmyk(const std::vector<std::uint8_t> &profile) {
    ContextPtr ctx = new_context();
    ProfilePtr p = open_icc(ctx.get(), profile);
    return p && cmsGetColorSpace(p.get()) == cmsSigCmykData;
}

std::unique_ptr<ColourTransform> ColourTransform::make(const ColourInfo &colour, Samples samples, int bpp) {
    if (samples == Samples::lab)
        return lab_transform(colour);
    const bool cmyk = samples == Samples::cmyk || samples == Samples::cmyk_inverted;
    ContextPtr ctx = new_context();
    ProfilePtr in = colour.icc.empty() ? coded_profile(ctx.get(), colour.primaries, colour.transfer)
                                       : open_icc(ctx.get(), colour.icc);
    ProfilePtr srgb(cmsCreate_sRGBProfileTHR(ctx.get()));
    if (!srgb)
        fail(PXK_ERR_NOMEM);
    if (!in) {
        if (cmyk)
            fail(PXK_ERR_UNSUPPORTED);
        return nullptr;
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(in.get());
    if (cmyk) {
        if (space != cmsSigCmykData || bpp != 32)
            fail(PXK_ERR_UNSUPPORTED);
        const cmsUInt32Number format = samples == Samples::cmyk_inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
        TransformPtr t(cmsCreateTransformTHR(ctx.get(), in.get(), format, srgb.get(), TYPE_BGR_8, kIntent, kFlags));
        if (!t)
            fail(PXK_ERR_UNSUPPORTED);
        return std::make_unique<LcmsTransform>(std::move(ctx), std::move(t), nullptr, 24);
    }
    if (space == cmsSigGrayData)
        return std::make_unique<GreyTable>(ctx.get(), in.get(), srgb.get(), bpp);
    if (space != cmsSigRgbData)
        return nullptr; // a profile of another colour space than the samples'
    TransformPtr palette;
    TransformPtr rows;
    if (bpp <= 8) {
        palette.reset(cmsCreateTransformTHR(ctx.get(), in.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8, kIntent, kFlags));
        if (!palette)
            return nullptr;
    } else {
        if (auto fast = MatrixShaper::make(in.get(), srgb.get(), bpp))
            return fast;
        const cmsUInt32Number format = bgr_format(bpp);
        if (format == 0)
            return nullptr;
        const cmsUInt32Number flags = kFlags | (bpp == 32 || bpp == 64 ? cmsFLAGS_COPY_ALPHA : 0);
        rows.reset(cmsCreateTransformTHR(ctx.get(), in.get(), format, srgb.get(), format, kIntent, flags));
        if (!rows)
            return nullptr;
    }
    return std::make_unique<LcmsTransform>(std::move(ctx), std::move(rows), std::move(palette), bpp);
}

} // namespace pxk
