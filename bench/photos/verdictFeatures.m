function f = verdictFeatures(input, K, kEst, info, seed, deblurred, varargin)
%VERDICTFEATURES  Candidate figures for telling a failed kernel estimate from a good one (a photosBench caseHook).
%   f = verdictFeatures(input, K, kEst, info, seed, deblurred)
%
%   From what a user has (the photograph, kernelSize, the estimate and its
%   info), the figures a verdict could be drawn from, with the seconds each
%   costs: the cheap ones from info, and tests of the estimate itself:
%     halves*   the refinement run again, from the same starts, on two
%               disjoint halves of the photograph, and the two kernels
%               compared (shift-invariant, not forgiving the 180-degree turn)
%     fine*     from the estimate, the finest scale only (and the two
%               finest), on each half: how far it moves, how the two agree
%     reblur*   the deblurred image blurred by the estimate, estimated again
%   Run by photosBench('caseHook', 'verdictFeatures', 'pictures', false).

  warningState = warning('off', 'all');
  cleaner = onCleanup(@() warning(warningState));
  [H, W] = size(input);
  f = struct();
  d = info.diagnostics;
  f.spectrumRatio = d.spectrumError / d.spectrumErrorNoBlur;
  f.spread = d.spread;
  f.edgeMass = d.edgeMass;
  f.secondsMain = info.seconds.total;
  f.secondsRefine = info.seconds.refinement;
  E = info.energies;
  f.energyGapFirst = NaN;
  if size(E, 1) >= 1 && size(E, 2) >= 2
    e = sort(E(1, :));
    f.energyGapFirst = (e(2) - e(1)) / e(1);
  end
  starts = info.starts(:, :, 1:2:end);
  f.startsAgree = NaN;
  if size(starts, 3) >= 2
    f.startsAgree = kernelRecoveryScore(starts(:, :, 1), starts(:, :, 2));
  end
  % How far the estimate moved from the start it came from.
  f.fromStart = kernelRecoveryScore(info.starts(:, :, info.chosen), kEst);

  % Two disjoint halves, along the longer side; each at least 4 K wide
  % (overlapping when the photograph is narrower than 8 K).
  if W >= H
    w = max(floor(W / 2), 4 * K);
    regions = [1 1 H w; 1 W - w + 1 H w];
  else
    h = max(floor(H / 2), 4 * K);
    regions = [1 1 h W; H - h + 1 1 h W];
  end
  seedOption = {'seed', seed};

  t = tic();
  kh = cell(1, 2);
  for s = 1:2
    kh{s} = estimateKernel(input, K, 'initialKernels', starts, 'region', regions(s, :), seedOption{:});
  end
  f.secondsHalves = toc(t);
  f.halvesAgree = plainSimilarity(kh{1}, kh{2});
  f.halvesAgreeTurned = kernelRecoveryScore(kh{1}, kh{2});
  f.halvesToMain = min(plainSimilarity(kEst, kh{1}), plainSimilarity(kEst, kh{2}));
  f.halvesToMainMean = (plainSimilarity(kEst, kh{1}) + plainSimilarity(kEst, kh{2})) / 2;
  f.halvesSpread = min(1 / sum(kh{1}(:) .^ 2), 1 / sum(kh{2}(:) .^ 2));

  for scales = 1:2
    t = tic();
    kf = cell(1, 2);
    for s = 1:2
      kf{s} = estimateKernel(input, K, 'initialKernels', kEst, 'region', regions(s, :), 'scales', ...
                             min(scales, numel(info.scaleSizes)));
    end
    name = sprintf('fine%d', scales);
    f.(['seconds' name]) = toc(t);
    f.([name 'Agree']) = plainSimilarity(kf{1}, kf{2});
    f.([name 'ToMain']) = min(plainSimilarity(kEst, kf{1}), plainSimilarity(kEst, kf{2}));
  end

  % The deblurred image blurred again by the estimate, with noise of the
  % level estimated, 8 bits: can the estimate be found again from it?
  t = tic();
  sigma = info.noiseSigma;
  sharp = double(deblurred);
  state = randn('state');
  randn('state', seed + 7919);
  again = conv2(sharp, kEst, 'valid') + sigma * randn(size(sharp) - K + 1);
  randn('state', state);
  again = uint8(round(255 * min(max(again, 0), 1)));
  kr = estimateKernel(again, K, 'numTries', 16, seedOption{:});
  f.secondsReblur = toc(t);
  f.reblurAgree = plainSimilarity(kEst, kr);
  f.reblurAgreeTurned = kernelRecoveryScore(kEst, kr);
end

% The largest normalised cross-correlation over whole-pixel shifts, without
% the 180-degree turn: a kernel and its turn deblur differently.
function s = plainSimilarity(a, b)
  xc = conv2(a, rot90(b, 2), 'full');
  s = max(xc(:)) / (norm(a, 'fro') * norm(b, 'fro'));
end
