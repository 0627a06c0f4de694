function photographOctaveBench(rounds)
%PHOTOGRAPHOCTAVEBENCH  estimateKernel and deblurImage against the m-code they were ported from, side by side.
%   photographOctaveBench
%   photographOctaveBench(rounds)
%
%   A 512 x 512 photograph of discs and boxes blurred by a 25-pixel stroke,
%   1 % noise, kernelSize 25: the whole path (estimateKernel, then
%   deblurImage with its kernel), timed through the C++ core and through
%   the m-code reference in tests/photograph/reference, alternating, the
%   same seed, `rounds` times (default 3); Octave's FFTW threads are set to
%   1 for the run.  Run it on one core (`make bench` does, with taskset) to
%   compare the two on one core: the core's threads then find one core
%   too.  Prints the median times, `speedup` = reference time / core time
%   (target at least 4 for the whole path), and each path's kernel score
%   against the true kernel (kernelRecoveryScore), which shows that both
%   did the same job.

  if nargin < 1
    rounds = 3;
  end
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(here, '..', '..', 'tests', 'photograph', 'reference'));
  addpath(fullfile(here, '..', '..', 'tests', 'octave'));
  previousThreads = fftw('threads');
  fftw('threads', 1);
  restore = onCleanup(@() fftw('threads', previousThreads));
  warningState = warning('off', 'all');
  restoreWarnings = onCleanup(@() warning(warningState));

  K = 25;
  [y, k] = blurredScene(512, K, 1);
  paths = {'core', 'reference'};
  estimate = {@estimateKernel, @estimateKernelReference};
  deblur = {@deblurImage, @deblurImageReference};
  seconds = nan(rounds, 2, 2);   % round, path, (estimate, deblur)
  score = nan(1, 2);
  for r = 1:rounds
    for p = 1:2
      t = tic();
      kEst = estimate{p}(y, K, 'seed', 1);
      seconds(r, p, 1) = toc(t);
      t = tic();
      deblur{p}(y, kEst);
      seconds(r, p, 2) = toc(t);
      score(p) = kernelRecoveryScore(k, kEst);
    end
  end
  m = squeeze(median(seconds, 1));   % path x stage
  fprintf('photographOctaveBench: 512 x 512, K = %d, %d rounds, %d core(s) visible\n', K, rounds, nproc());
  fprintf('%-12s %12s %12s %12s %8s\n', 'path', 'estimate_s', 'deblur_s', 'whole_s', 'score');
  for p = 1:2
    fprintf('%-12s %12.2f %12.2f %12.2f %8.3f\n', paths{p}, m(p, 1), m(p, 2), m(p, 1) + m(p, 2), score(p));
  end
  fprintf('speedup: estimate %.2f, deblur %.2f, whole path %.2f (target at least 4)\n', ...
          m(2, 1) / m(1, 1), m(2, 2) / m(1, 2), sum(m(2, :)) / sum(m(1, :)));
end

function [y, k] = blurredScene(side, K, seed)
  % The tests' scene of discs and boxes, blurred by a three-point stroke,
  % 1 % noise.
  points = [2 K - 2 1; floor(K / 2) 3 2; K - 1 floor(K / 2) 1];
  k = strokeKernel(K, points, 0);
  randn('state', seed);
  y = conv2(syntheticScene(side + K - 1, seed), k, 'valid') + 0.01 * randn(side);
end
