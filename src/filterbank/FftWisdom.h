// FFTW wisdom: measured plans of the filter bank's real-to-complex transforms of 512 to
// 4096 points, written by scripts/fft-wisdom.sh (FFTW 3.3.10, AMD EPYC).
// RealFft gives it to FFTW once per process; FFTW uses a plan of it only where the plan's
// instructions run and the FFTW version reads it, and estimates a plan otherwise.
#pragma once

namespace vantrel {

inline constexpr char kFftWisdom[] = R"wisdom(
(fftw-3.3.10 fftw_wisdom #x458a31c8 #x92381c4c #x4f974889 #xcd46f97e
  (fftw_codelet_n2fv_64_avx 0 #x11bdd #x11bdd #x0 #x72075258 #x982ada2c #x7b92010e #x469b2ff9)
  (fftw_codelet_t2fv_32_avx 0 #x11bdd #x11bdd #x0 #x9208a52b #x2d2ad097 #x6067ffe4 #xcda7baf8)
  (fftw_codelet_r2cf_2 2 #x11bdd #x11bdd #x0 #x5e097b05 #x6e0d6250 #xbd8a700a #xb202d582)
  (fftw_codelet_r2cfII_2 2 #x11bdd #x11bdd #x0 #x78c29da6 #x74a561e9 #x89ce8aa0 #xdd996bbc)
  (fftw_codelet_n2fv_32_avx 0 #x11bdd #x11bdd #x0 #xdee5c0e8 #x7295d10d #x5970984f #x55f6d050)
  (fftw_codelet_hc2cfdftv_2_avx 0 #x11bdd #x11bdd #x0 #x4d4b1bfd #x8518ad3f #x36f383f1 #x5a841548)
  (fftw_codelet_n2fv_32_avx 0 #x11bdd #x11bdd #x0 #x8c8ebecc #x3271444a #xaebe0761 #xea1e7699)
  (fftw_codelet_r2cfII_2 2 #x11bdd #x11bdd #x0 #xfcde69de #xb320f2f0 #xf9c513b9 #x0388aa6b)
  (fftw_codelet_t2fv_8_avx 0 #x11bdd #x11bdd #x0 #x5ccd11b9 #x43ed8830 #x7233cc84 #xe3e53a93)
  (fftw_codelet_r2cf_2 2 #x11bdd #x11bdd #x0 #x96022fcd #x29ef0675 #x1b46036f #x81e6cbd5)
  (fftw_codelet_n2fv_32_avx 0 #x11bdd #x11bdd #x0 #xfacc7de5 #x6d194dae #x7a176acb #x2f7c1f25)
  (fftw_codelet_r2cfII_2 2 #x11bdd #x11bdd #x0 #x6e5132eb #x80cf1f87 #x62d8f14f #x169bb56f)
  (fftw_codelet_t2fv_8_avx 0 #x11bdd #x11bdd #x0 #xcf6061a3 #x568aee5c #x3ed75045 #xd3c2f0a4)
  (fftw_codelet_hc2cfdftv_2_avx 0 #x11bdd #x11bdd #x0 #xdc38cc14 #x0d1c6e3c #xc0ae48bf #xa0e0eb5a)
  (fftw_codelet_hc2cfdftv_2_avx 0 #x11bdd #x11bdd #x0 #x4fc99822 #xf85b48fc #x7d0a0313 #x81834ad0)
  (fftw_codelet_t2fv_64_avx 0 #x11bdd #x11bdd #x0 #x52d2c729 #xd90ebce1 #x6bd78c14 #x22b31d6d)
  (fftw_codelet_hc2cfdftv_2_avx 0 #x11bdd #x11bdd #x0 #x2b2224fd #xc6d31fc1 #xf08ddb32 #xd3726977)
  (fftw_codelet_r2cf_2 2 #x11bdd #x11bdd #x0 #x4bf7f8d9 #x64aa2220 #x1d28527a #x056c408f)
  (fftw_codelet_r2cf_2 2 #x11bdd #x11bdd #x0 #x6f5d40e3 #x02501563 #x153b8f39 #xffdc1a66)
  (fftw_codelet_r2cfII_2 2 #x11bdd #x11bdd #x0 #x326e1847 #x46d0d5f5 #xb2f15e22 #xf96e89af)
)
)wisdom";

}  // namespace vantrel
