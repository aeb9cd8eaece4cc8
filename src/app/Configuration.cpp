/*
 * Sorts the flat parameter struct into the nested options for features, selection and reduction,
 * one assignment per value.
 */
#include "app/Configuration.h"

namespace vantrel {

// Nothing is checked or scaled here, so values out of range pass through to the code that uses
// them. A new parameter needs a line here to reach the Configuration.
Configuration configurationOf(const inputparmstruct& parms) {
  Configuration c;
  // A reference into c, as sel is below: with a copy the assignments would be lost.
  FilterbankOptions& fb = c.features.filterbank;
  fb.sampleRateHz = parms.in_samplerate;
  fb.zeroMeanSource = parms.in_zmeansource;
  fb.rmsNorm = parms.in_rmsnorm;
  fb.frameShiftMs = parms.fb_targetrate;
  fb.windowMs = parms.fb_windowsize;
  fb.preEmphasis = parms.fb_preemcoef;
  fb.freqMinHz = parms.fb_freqmin;
  fb.freqMaxHz = parms.fb_freqmax;
  fb.channels = parms.fb_nfilters;
  fb.percentileNorm = parms.fb_percnorm;
  fb.power = parms.fb_nonlinearity;
  c.features.iif.zeroPadChannels = parms.iif_zeropadch;
  c.features.normalisation.iifMeanNorm = parms.iif_meannorm;
  // ExtractionCore::onlineWindow() reads this option back, and makeOnlineEngine() chooses by it:
  // above 0 the streaming engine, otherwise the one that buffers the whole recording.
  c.features.normalisation.onlineWindowFrames = parms.online_window;
  c.features.deltas.withDeltas = parms.iif_withdeltas;

  SelectionOptions& sel = c.selection;
  sel.orders = parms.iifsel_orders;
  sel.timeOffsets = parms.iifsel_tempoffsets;
  sel.windowMin = parms.iifsel_intradius_min;
  sel.windowMax = parms.iifsel_intradius_max;
  sel.steps = parms.iifsel_seliters;
  sel.numFiles = parms.iifsel_numfiles;
  sel.numIifs = parms.iifsel_numiifs;
  sel.seed = parms.iifsel_seed;
  sel.warpsCents = parms.iifsel_warps;
  sel.warpWeight = parms.iifsel_warpweight;
  sel.warpFit = parms.iifsel_warpfit;
  sel.warpWorst = parms.iifsel_warpworst;

  c.reduction.targetDim = parms.iifred_targetdim;
  c.reduction.mlltIterations = parms.iifred_mlltiters;
  c.reduction.method = parms.iifred_method;
  return c;
}

}  // namespace vantrel
