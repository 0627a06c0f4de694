function f = cheapFeatures(input, K, kEst, info, seed, deblurred, varargin)
%CHEAPFEATURES  cvFeatures and the figures that cost nothing (a photosBench caseHook).
%   f = cheapFeatures(input, K, kEst, info, seed, deblurred)
%
%   The verdict's three figures, the effective pixels of the blur by stage
%   1's spectrum (spreadSpectrum) against the estimate's, how much the
%   deblurring changes the photograph, and held-back 5 x 5 blocks (b5*).

  warningState = warning('off', 'all');
  cleaner = onCleanup(@() warning(warningState));
  f = cvFeatures(input, K, kEst, info, seed, deblurred);
  d = info.diagnostics;
  f.spectrumRatio = d.spectrumError / d.spectrumErrorNoBlur;
  f.spread = d.spread;
  f.edgeMass = d.edgeMass;
  P = info.spectrum;
  N = size(P, 1);
  P = max(P, 0);
  c = floor(N / 2) + 1;
  Pk = kernelPowerSpectrum(kEst, N);
  % Effective pixels of the blur by the spectrum (Parseval), against the estimate's.
  f.spreadSpectrum = N ^ 2 * P(c, c) / sum(P(:));
  f.spreadRatio = d.spread / f.spreadSpectrum;
  f.spreadRatioK = (N ^ 2 * Pk(c, c) / sum(Pk(:))) / f.spreadSpectrum;
  y = double(input) / 255;
  x = double(deblurred);
  f.change = mean((x(:) - y(:)) .^ 2) / info.noiseSigma ^ 2;
  f.noise = info.noiseSigma;
  % Larger held-back blocks.
  [H, W] = size(y);
  state = rand('state');
  rand('state', seed + 29);
  b = rand(ceil(H / 5), ceil(W / 5)) < 0.2;
  mask = logical(kron(b, true(5)));
  mask = mask(1:H, 1:W);
  rand('state', state);
  interior = false(H, W);
  interior(K + 1:H - K, K + 1:W - K) = true;
  use = mask & interior;
  yin = y;  yin(mask) = NaN;
  point = zeros(K); point(floor(K / 2) + 1, floor(K / 2) + 1) = 1;
  xe = deblurImage(yin, kEst, 'noiseSigma', info.noiseSigma);
  xp = deblurImage(yin, point, 'noiseSigma', info.noiseSigma);
  pe = conv2(xe, kEst, 'same');  pp = conv2(xp, point, 'same');
  f.b5Est = mean((pe(use) - y(use)) .^ 2) / info.noiseSigma ^ 2;
  f.b5Point = mean((pp(use) - y(use)) .^ 2) / info.noiseSigma ^ 2;
  f.b5Ratio = f.b5Est / f.b5Point;
end
