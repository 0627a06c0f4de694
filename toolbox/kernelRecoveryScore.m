function [score, aligned, reference] = kernelRecoveryScore(trueKernel, kernel)
%KERNELRECOVERYSCORE  Similarity of a recovered kernel to the true one, after the best alignment.
%
%   score = kernelRecoveryScore(trueKernel, kernel)
%   [score, aligned, reference] = kernelRecoveryScore(trueKernel, kernel)
%
%   Phase retrieval recovers a kernel only up to a shift and a turn by 180
%   degrees, since neither changes its power spectrum.  This compares the
%   two kernels up to both: the score is the largest normalised
%   cross-correlation
%
%     sum(sum(a .* b)) / (norm(a, 'fro') * norm(b, 'fro'))
%
%   of the true kernel a with the recovered kernel b, shifted by any whole
%   number of pixels or turned by 180 degrees and shifted (the usual kernel
%   similarity of blind deconvolution).  For kernels without negative
%   values it lies between 0 and 1; 1 is a perfect recovery, and the scale
%   of either kernel does not matter.
%
%   Inputs
%     trueKernel  real matrix, the kernel that made the spectrum.
%     kernel      real matrix, a recovered kernel (one window of Kelvane).
%
%   Outputs
%     score       the best normalised cross-correlation; NaN when either
%                 kernel is all zero or holds a NaN or Inf.
%     aligned     the recovered kernel, turned and shifted as it scores best,
%                 on a canvas of side size(trueKernel) + 2*size(kernel) with
%                 the true kernel at its centre.
%     reference   the true kernel on the same canvas.
%
%   Limits: only whole-pixel shifts are tried, so a kernel recovered shifted
%   by a fraction of a pixel scores somewhat below 1.  The work is two full
%   2-D correlations, numel(trueKernel) * numel(kernel) products each:
%   quick for kernels, slow for whole images.
%
%   Example:
%     k = zeros(9); k(5, 2:8) = 1; k(4, 7:8) = 1;
%     kernelRecoveryScore(k, rot90(k, 2))          % 1: a turn by 180 degrees
%
%   See also rankKernels, Kelvane.

  if nargin ~= 2
    error('kernelRecoveryScore:inputs', 'two inputs required: trueKernel, kernel');
  end
  if ~(isnumeric(trueKernel) && isreal(trueKernel) && ndims(trueKernel) == 2 && ~isempty(trueKernel)) ...
     || ~(isnumeric(kernel) && isreal(kernel) && ndims(kernel) == 2 && ~isempty(kernel))
    error('kernelRecoveryScore:kernel', 'trueKernel and kernel must be real, non-empty matrices');
  end
  a = double(trueKernel);
  b = double(kernel);
  [ra, ca] = size(a);
  [rb, cb] = size(b);
  reference = zeros(ra + 2 * rb, ca + 2 * cb);
  reference(rb + 1:rb + ra, cb + 1:cb + ca) = a;
  aligned = zeros(size(reference));
  score = NaN;
  scale = norm(a, 'fro') * norm(b, 'fro');
  if ~(isfinite(scale) && scale > 0)
    return;
  end

  % Entry (i, j) of the full cross-correlation is sum(a .* b) with b's
  % element (1, 1) moved onto a's element (i - rb + 1, j - cb + 1).
  candidates = {b, rot90(b, 2)};
  for c = 1:2
    xc = conv2(a, rot90(candidates{c}, 2), 'full') / scale;
    [best, at] = max(xc(:));
    if isnan(score) || best > score
      score = best;
      [i, j] = ind2sub(size(xc), at);
      aligned = zeros(size(reference));
      aligned(i + 1:i + rb, j + 1:j + cb) = candidates{c};
    end
  end
end

%!test
%! % Up to a shift and a 180-degree turn, and the scale of either kernel.
%! k = zeros(9);  k(5, 2:8) = 1;  k(4, 7:8) = 1;  k(6, 2) = 3;
%! bigger = zeros(13);  bigger(3:11, 2:10) = 2 * k;           % shifted, scaled, on a larger grid
%! assert(kernelRecoveryScore(k, bigger), 1, 1e-12);
%! assert(kernelRecoveryScore(k, rot90(bigger, 2)), 1, 1e-12);
%! assert(kernelRecoveryScore(k, k') < 0.8);                   % a transpose is another kernel
%! % The outputs: the recovered kernel turned and shifted onto the true one.
%! [score, aligned, reference] = kernelRecoveryScore(k, rot90(bigger, 2));
%! assert(size(reference), [9 9] + 2 * [13 13]);
%! assert(aligned, 2 * reference, 1e-12);
%! % Against the direct definition over every shift and both turns.
%! rand('seed', 4);
%! a = rand(5, 4);  b = rand(3, 6);
%! best = -Inf;
%! for c = {b, rot90(b, 2)}
%!   for dr = -size(b, 1):size(a, 1)
%!     for dc = -size(b, 2):size(a, 2)
%!       canvas = zeros(size(a) + 2 * size(b));
%!       canvas(size(b, 1) + dr + (1:size(b, 1)), size(b, 2) + dc + (1:size(b, 2))) = c{1};
%!       best = max(best, sum(sum(canvas(size(b, 1) + (1:5), size(b, 2) + (1:4)) .* a)));
%!     end
%!   end
%! end
%! assert(kernelRecoveryScore(a, b), best / (norm(a, 'fro') * norm(b, 'fro')), 1e-12);

%!assert(isnan(kernelRecoveryScore(zeros(3), ones(3))))
%!assert(isnan(kernelRecoveryScore(ones(3), [1 NaN])))
%!error id=kernelRecoveryScore:inputs kernelRecoveryScore(ones(3))
%!error id=kernelRecoveryScore:kernel kernelRecoveryScore(ones(3), 1i)
%!error id=kernelRecoveryScore:kernel kernelRecoveryScore({1}, 1)
