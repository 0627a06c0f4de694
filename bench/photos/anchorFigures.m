function f = anchorFigures(input, K, kEst, info, seed, deblurred, kTrue)
%ANCHORFIGURES  How far the true kernel's, the estimate's and no blur's power spectra lie from stage 1's estimate (a photosBench caseHook).
%   f = anchorFigures(input, K, kEst, info, seed, deblurred, kTrue)
%
%   Over the frequencies within 0.15, 0.25 and 0.5 of the Nyquist frequency
%   (one entry each): e* the squared difference from info.spectrum over its
%   own square, l* the mean absolute log ratio (both powers plus 0.01), for
%   the true kernel (True), the estimate (Est) and the point kernel (Point).
%   A spectrum term in the refinement can only pull a kernel towards the
%   truth where True lies closer than Est.  The true kernel is used here for
%   the study only.
%   Run by photosBench('caseHook', 'anchorFigures', 'pictures', false).

  P = info.spectrum;
  N = size(P, 1);
  [u, v] = ndgrid((0:N - 1) - floor(N / 2));
  radius = sqrt(u .^ 2 + v .^ 2) / (N / 2);
  powerOf = @(k) fftshift(abs(fft2(k, N, N)) .^ 2);
  bands = [0.15 0.25 0.5];
  for b = 1:numel(bands)
    W = double(radius <= bands(b));
    err = @(k) sum(sum(W .* (powerOf(k) - P) .^ 2)) / sum(sum(W .* P .^ 2));
    lerr = @(k) sum(sum(W .* abs(log((powerOf(k) + 1e-2) ./ (P + 1e-2))))) / sum(W(:));
    f.eTrue(b) = err(kTrue);
    f.eEst(b) = err(kEst);
    f.ePoint(b) = err(1);
    f.lTrue(b) = lerr(kTrue);
    f.lEst(b) = lerr(kEst);
    f.lPoint(b) = lerr(1);
  end
end
