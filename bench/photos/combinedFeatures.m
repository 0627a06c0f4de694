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
  [f.fragOutside, f.fragPieces] = fragmentation(k, 20);
  f.thickness = thickness(k);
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
  f.ringing = ringing(x, k, K);
  xw = x(w(1):w(1) + w(3) - 1, w(2):w(2) + w(4) - 1);
  f.sharpening = gradientRms(xw) / max(gradientRms(y), eps);
  f.clipped = mean(xw(:) < -0.02 | xw(:) > 1.02);
end

function g = gradientRms(x)
  gx = diff(x, 1, 2);
  gy = diff(x, 1, 1);
  g = sqrt(mean(gx(:) .^ 2) + mean(gy(:) .^ 2));
end

function [outside, pieces] = fragmentation(k, level)
  on = k >= max(k(:)) / level;
  labels = components(on);
  mass = accumarray(labels(on), k(on));
  share = mass / sum(k(:));
  outside = 1 - max(share);
  pieces = sum(share > 0.02);
end

% 8-connected labels of a logical image (a flood fill: kernels are small).
function labels = components(on)
  [R, C] = size(on);
  labels = zeros(R, C);
  next = 0;
  for start = find(on)'
    if labels(start)
      continue;
    end
    next = next + 1;
    labels(start) = next;
    stack = start;
    while ~isempty(stack)
      p = stack(end);
      stack(end) = [];
      [r, c] = ind2sub([R C], p);
      for dc = -1:1
        for dr = -1:1
          rr = r + dr;
          cc = c + dc;
          if rr >= 1 && rr <= R && cc >= 1 && cc <= C && on(rr, cc) && ~labels(rr, cc)
            labels(rr, cc) = next;
            stack(end + 1) = sub2ind([R C], rr, cc);
          end
        end
      end
    end
  end
end

function t = thickness(k)
  [c, r] = meshgrid(1:size(k, 2), 1:size(k, 1));
  mr = sum(r(:) .* k(:));
  mc = sum(c(:) .* k(:));
  S = [sum((r(:) - mr) .^ 2 .* k(:)), sum((r(:) - mr) .* (c(:) - mc) .* k(:)); 0, sum((c(:) - mc) .^ 2 .* k(:))];
  S(2, 1) = S(1, 2);
  len = sqrt(12 * max(eig(S)));
  t = (1 / sum(k(:) .^ 2)) / max(len, 1);
end

function q = ringing(x, k, K)
  x = x(K + 1:end - K, K + 1:end - K);
  [H, W] = size(x);
  X = abs(fft2(x - mean(x(:)))) .^ 2;
  Kf = abs(fft2(k, H, W)) .^ 2;
  [u, v] = meshgrid((0:W - 1) / W, (0:H - 1) / H);
  u = min(u, 1 - u);
  v = min(v, 1 - v);
  w2 = u .^ 2 + v .^ 2;
  mid = w2 > 0.02 ^ 2 & w2 < 0.4 ^ 2;
  P = X .* w2;
  low = mid & Kf < 0.02;
  high = mid & Kf > 0.2;
  q = NaN;
  if any(low(:)) && any(high(:))
    q = mean(P(low)) / mean(P(high));
  end
end
