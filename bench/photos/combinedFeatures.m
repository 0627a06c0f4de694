function f = combinedFeatures(input, K, kEst, info, seed, deblurred, varargin)
%COMBINEDFEATURES  Cheap figures of an estimate, to combine with the verdict's own (a photosBench caseHook).
%   f = combinedFeatures(input, K, kEst, info, seed, deblurred)
%
%   From what a user has (the photograph, kernelSize, the estimate, its
%   info and the image deblurred with it), each costing next to nothing:
%     noiseSigma    info.noiseSigma
%     edgeSnr       the refinement window's root-mean-square gradient of
%                   the photograph over the noise level
%     contrast      the window's standard deviation
%     fragOutside   the kernel at 1/20 of its maximum: the mass outside
%                   its largest 8-connected piece; fragPieces the pieces
%                   holding more than 2 % of the mass
%     thickness     effective pixels over the length of the major axis
%     peak          the kernel's largest tap times its effective pixels
%     offCentre     the distance of the kernel's mass-weighted centre from
%                   the window's centre, over kernelSize (after the centring
%                   estimateKernel does: what is left is the rounding and
%                   the kernel's skew)
%     radius        the root-mean-square distance of the mass from its
%                   centre, over kernelSize
%     stopBand      the share of frequencies where the kernel's power
%                   spectrum is under 0.02 (how much the deblurring must
%                   restore)
%     spectrumCorr  the correlation of the log power spectra of the
%                   estimate and of info.spectrum (the photograph's
%                   estimate of it)
%     energyGap     at the last scale where two or more candidates were
%                   refined, the chosen one's energy against the next
%                   best's, (next - chosen) / chosen
%     energyDrop    the chosen candidate's energy at the finest scale over
%                   that at the first
%     startGap      the two best distinct start scores' relative difference
%     ringing       the deblurred image's power times |w|^2 where the
%                   kernel's spectrum is small over where it is large
%     sharpening    the deblurred image's root-mean-square gradient over
%                   the photograph's (the window)
%     clipped       the share of the deblurred window's pixels outside
%                   [0, 1] by more than 0.02
%   Run by photosBench('caseHook', 'combinedFeatures', 'pictures', false);
%   bench/photos/combinedDetector.m fits and cross-validates a combination.

  f = struct();
  sigma = info.noiseSigma;
  f.noiseSigma = sigma;
  w = info.window;
  y = double(input);
  if max(y(:)) > 1.5
    y = y / 255;
  end
  y = y(w(1):w(1) + w(3) - 1, w(2):w(2) + w(4) - 1);
  f.contrast = std(y(:));
  f.edgeSnr = gradientRms(y) / max(sigma, 1e-6);

  k = kEst / sum(kEst(:));
  [f.fragOutside, f.fragPieces] = kernelFragments(k, 20);
  f.thickness = kernelThickness(k);
  f.peak = max(k(:)) / sum(k(:) .^ 2);
  [c, r] = meshgrid(1:size(k, 2), 1:size(k, 1));
  mr = sum(r(:) .* k(:));
  mc = sum(c(:) .* k(:));
  centre = (size(k) + 1) / 2;
  f.offCentre = hypot(mr - centre(1), mc - centre(2)) / K;
  f.radius = sqrt(sum(((r(:) - mr) .^ 2 + (c(:) - mc) .^ 2) .* k(:))) / K;

  S = size(info.spectrum);
  Kf = fftshift(abs(fft2(k, S(1), S(2))) .^ 2);   % centred, as info.spectrum is
  f.stopBand = mean(Kf(:) < 0.02);
  a = log(max(Kf(:), 1e-6));
  b = log(max(double(info.spectrum(:)), 1e-6));
  f.spectrumCorr = corr(a, b);

  % Candidates not carried to the finest scale hold NaN there: the gap is
  % taken at the last scale where two or more were refined.
  e = info.energies;
  chosen = info.chosen;
  f.energyGap = NaN;
  for row = size(e, 1):-1:1
    others = e(row, :);
    others(chosen) = [];
    others = others(isfinite(others));
    if ~isempty(others) && isfinite(e(row, chosen))
      f.energyGap = (min(others) - e(row, chosen)) / abs(e(row, chosen));
      break;
    end
  end
  f.energyDrop = e(end, chosen) / e(1, chosen);
  s = unique(info.startScores(:));
  f.startGap = NaN;
  if numel(s) >= 2
    f.startGap = (s(2) - s(1)) / max(abs(s(1)), eps);
  end

  x = double(deblurred);
  f.ringing = deblurredRinging(x, k, K);
  xw = x(w(1):w(1) + w(3) - 1, w(2):w(2) + w(4) - 1);
  f.sharpening = gradientRms(xw) / max(gradientRms(y), eps);
  f.clipped = mean(xw(:) < -0.02 | xw(:) > 1.02);
end

function g = gradientRms(x)
  gx = diff(x, 1, 2);
  gy = diff(x, 1, 1);
  g = sqrt(mean(gx(:) .^ 2) + mean(gy(:) .^ 2));
end
