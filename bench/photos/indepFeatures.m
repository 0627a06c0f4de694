function f = indepFeatures(input, K, kEst, info, seed, deblurred, varargin)
%INDEPFEATURES  Independent estimates as a test of an estimate (a photosBench caseHook).
%   f = indepFeatures(input, K, kEst, info, seed, deblurred)
%
%   estimateKernel from scratch on each of two disjoint halves of the
%   photograph (own spectrum, own tries; 64 and 16 tries), and on the whole
%   from another seed: how the kernels agree with each other and with the
%   estimate (shift-invariant, not forgiving the 180-degree turn).

  warningState = warning('off', 'all');
  cleaner = onCleanup(@() warning(warningState));
  [H, W] = size(input);
  if W >= H
    w = max(floor(W / 2), 4 * K);
    parts = {input(:, 1:w), input(:, W - w + 1:W)};
  else
    h = max(floor(H / 2), 4 * K);
    parts = {input(1:h, :), input(H - h + 1:H, :)};
  end
  f = struct();
  for tries = [64 16]
    t = tic();
    k = cell(1, 2);
    for s = 1:2
      k{s} = estimateKernel(parts{s}, K, 'seed', seed + 1000 * s, 'numTries', tries);
    end
    name = sprintf('indep%d', tries);
    f.(['seconds' name]) = toc(t);
    f.([name 'Agree']) = plainSimilarity(k{1}, k{2});
    f.([name 'AgreeTurned']) = kernelRecoveryScore(k{1}, k{2});
    f.([name 'ToMain']) = min(plainSimilarity(kEst, k{1}), plainSimilarity(kEst, k{2}));
    f.([name 'ToMainMean']) = (plainSimilarity(kEst, k{1}) + plainSimilarity(kEst, k{2})) / 2;
  end
  % The same photograph, another seed: do the tries agree with themselves?
  t = tic();
  k2 = estimateKernel(input, K, 'seed', seed + 5000);
  f.secondsSeed = toc(t);
  f.seedAgree = plainSimilarity(kEst, k2);
end

function s = plainSimilarity(a, b)
  xc = conv2(a, rot90(b, 2), 'full');
  s = max(xc(:)) / (norm(a, 'fro') * norm(b, 'fro'));
end
