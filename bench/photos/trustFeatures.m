function f = trustFeatures(input, K, kEst, info, seed, deblurred, varargin)
%TRUSTFEATURES  Figures of a kernel estimate's shape and of a Gaussian-prior prediction, as tests of trust (a photosBench caseHook).
%   f = trustFeatures(input, K, kEst, info, seed, deblurred)
%
%   From what a user has (the photograph, kernelSize, the estimate, its
%   info and the image deblurred with it):
%     frag*      the kernel thresholded at 1/40, 1/20 and 1/10 of its
%                maximum: the mass outside its largest 8-connected piece
%                (fragOutside), the pieces holding more than 2 % of the
%                mass (fragPieces) and more than 5 % (fragLarge); a camera
%                path, a line, a disk, a Gaussian are one piece
%     thickness  effective pixels over the length of the kernel's major
%                axis (sqrt(12) times its standard deviation along it)
%     gauss*     the held-back 3 x 3 blocks of judgeHeldBack (the same
%                pattern, the same centre of the refinement window), the
%                rest deblurred under a Gaussian prior on the gradients
%                (conjugate gradients on the valid-convolution model, the
%                image a kernel wider than the window), the prediction
%                k * x at the held-back pixels; gauss1 with a weight
%                matched to each kernel, lambda = sigma^2 / s^2 with s^2
%                the sharp gradients' variance the kernel explains,
%                (mean squared gradient - 2 sigma^2) times its effective
%                pixels; gauss2 with lambda = 0.1 sigma^2 / mean squared
%                gradient for every kernel.  Err: the estimate's error
%                over sigma^2; RatioNoBlur, RatioWide, RatioShrunk: the
%                estimate's error over that with no blur, with the
%                estimate widened (convolved with a 5 x 5 Gaussian of 1
%                pixel) and shrunk (squared and renormalised); RatioBest
%                over the better of those two; TrueOverEst (only when
%                photosBench passes the true kernel, for the study): the
%                true kernel's error over the estimate's
%     ringing    the deblurred image's power times |w|^2 where the
%                estimate's spectrum is small (|K|^2 < 0.02) over where
%                it is large (> 0.2), 0.02 < |w| < 0.4 cycles a pixel
%     drift      the second-finest scale's kernel (the chosen candidate
%                as that scale left it, brought to the finest) against the
%                final one, by kernelRecoveryScore: when info holds
%                previousKernel (a study build) or diagnostics.scaleAgreement
%                (branch verdict2-drift-study); NaN otherwise
%   The held-back test costs about 5 s a case (eight conjugate-gradient
%   solves in m-code); the rest next to nothing.
%   Run by photosBench('caseHook', 'trustFeatures', 'pictures', false).

  f = struct();
  d = info.diagnostics;
  f.spectrumRatio = d.spectrumError / d.spectrumErrorNoBlur;
  f.heldBackRatio = d.heldBackError / d.heldBackErrorNoBlur;
  f.spread = d.spread;

  t = tic();
  for level = [40 20 10]
    [outside, pieces, large] = kernelFragments(kEst, level);
    f.(sprintf('fragOutside%d', level)) = outside;
    f.(sprintf('fragPieces%d', level)) = pieces;
    f.(sprintf('fragLarge%d', level)) = large;
  end
  f.thickness = kernelThickness(kEst);
  f.secondsShape = toc(t);

  t = tic();
  f.ringing = deblurredRinging(double(deblurred), kEst, K);
  f.secondsRinging = toc(t);

  t = tic();
  trueKernel = [];
  if ~isempty(varargin)
    trueKernel = varargin{1};
  end
  g = gaussianHeldBack(input, K, kEst, info, trueKernel);
  names = fieldnames(g);
  for n = 1:numel(names)
    f.(names{n}) = g.(names{n});
  end
  f.secondsGauss = toc(t);

  f.drift = NaN;
  if isfield(info, 'previousKernel') && ~isempty(info.previousKernel)
    f.drift = kernelRecoveryScore(info.previousKernel, kEst);
  elseif isfield(d, 'scaleAgreement')
    f.drift = d.scaleAgreement;
  end
end

% ---- the held-back pixels under a Gaussian prior ------------------------

function g = gaussianHeldBack(input, K, kEst, info, trueKernel)
  side = 384;
  y = double(input) / 255;
  win = info.window;
  y = y(win(1):win(1) + win(3) - 1, win(2):win(2) + win(4) - 1);
  H = min(size(y, 1), side);
  W = min(size(y, 2), side);
  r0 = floor((size(y, 1) - H) / 2);
  c0 = floor((size(y, 2) - W) / 2);
  y = y(r0 + 1:r0 + H, c0 + 1:c0 + W);
  % judgeHeldBack's pattern: a linear congruential sequence over the 3 x 3
  % blocks, column by column.
  held = false(H, W);
  state = 20261231;
  for bc = 0:ceil(W / 3) - 1
    for br = 0:ceil(H / 3) - 1
      state = mod(1664525 * state + 1013904223, 2 ^ 32);
      if mod(floor(state / 256), 5) ~= 0
        continue;
      end
      held(3 * br + 1:min(H, 3 * br + 3), 3 * bc + 1:min(W, 3 * bc + 3)) = true;
    end
  end
  scored = false(H, W);
  scored(K + 1:H - K, K + 1:W - K) = true;
  scored = scored & held;
  observed = ~held;
  sigma = info.noiseSigma;
  gx = diff(y, 1, 2);
  gy = diff(y, 1, 1);
  meanSquare = (sum(gx(:) .^ 2) + sum(gy(:) .^ 2)) / (numel(gx) + numel(gy));

  point = zeros(K);
  point((K + 1) / 2, (K + 1) / 2) = 1;
  % Widened by a Gaussian of 1 pixel (5 x 5), shrunk by squaring; all on a
  % K + 4 window, centred.
  [a, b] = meshgrid(-2:2);
  blurG = exp(-(a .^ 2 + b .^ 2) / 2);
  blurG = blurG / sum(blurG(:));
  wide = conv2(kEst, blurG, 'full');
  shrunk = kEst .^ 2 / sum(kEst(:) .^ 2);
  kernels = {pad2(kEst, K + 4), pad2(point, K + 4), wide, pad2(shrunk, K + 4)};
  % For the study only: the true kernel, when the bench passes it.
  if ~isempty(trueKernel) && size(trueKernel, 1) <= K + 4
    kernels{5} = pad2(trueKernel, K + 4);
  end
  % Weights: fixed (c sigma^2 / mean squared gradient), or matched to each
  % kernel (w = 0): the sharp image's gradient variance that the kernel
  % explains, (mean squared gradient - 2 sigma^2) times its effective pixels.
  weights = [0 0.1];
  for w = 1:numel(weights)
    e = NaN(1, 5);
    for j = 1:numel(kernels)
      if weights(w) == 0
        lambda = sigma ^ 2 / (max(meanSquare - 2 * sigma ^ 2, 0.1 * meanSquare) / sum(kernels{j}(:) .^ 2));
      else
        lambda = weights(w) * sigma ^ 2 / meanSquare;
      end
      e(j) = heldError(y, observed, scored, kernels{j}, lambda);
    end
    name = sprintf('gauss%d', w);
    g.([name 'Err']) = e(1) / sigma ^ 2;
    g.([name 'RatioNoBlur']) = e(1) / e(2);
    g.([name 'RatioWide']) = e(1) / e(3);
    g.([name 'RatioShrunk']) = e(1) / e(4);
    g.([name 'RatioBest']) = e(1) / min(e(3), e(4));
    g.([name 'TrueOverEst']) = e(5) / e(1);
  end
end

function k = pad2(k, side)
  big = zeros(side);
  p = floor((side - size(k)) / 2);
  big(p(1) + 1:p(1) + size(k, 1), p(2) + 1:p(2) + size(k, 2)) = k;
  k = big;
end

% The mean squared error of the scored pixels predicted by k * x, x the
% minimiser of |observed (k * x - y)|^2 + lambda |grad x|^2 on the valid
% model (x larger than y by the kernel), by conjugate gradients.
function e = heldError(y, observed, scored, k, lambda)
  [H, W] = size(y);
  L = size(k, 1);
  P = H + L - 1;
  Q = W + L - 1;
  Kf = fft2(k, P, Q);
  m = double(observed);
  forward = @(x) valid(real(ifft2(fft2(x) .* Kf)), L, P, Q);
  adjoint = @(r) real(ifft2(fft2(embed(r, L, P, Q)) .* conj(Kf)));
  A = @(x) adjoint(m .* forward(x)) + lambda * laplacian(x);
  % Preconditioned by the circulant operator with every pixel observed.
  [u, v] = meshgrid(2 * pi * (0:Q - 1) / Q, 2 * pi * (0:P - 1) / P);
  Mf = mean(m(:)) * abs(Kf) .^ 2 + lambda * (2 - 2 * cos(u) + 2 - 2 * cos(v));
  Mf(1, 1) = Mf(1, 1) + 1e-12;
  precondition = @(r) real(ifft2(fft2(r) ./ Mf));
  b = adjoint(m .* y);
  x = zeros(P, Q);
  x(:) = mean(y(observed));
  r = b - A(x);
  z = precondition(r);
  p = z;
  rz = sum(r(:) .* z(:));
  bb = sum(b(:) .^ 2);
  for it = 1:200
    Ap = A(p);
    alpha = rz / sum(p(:) .* Ap(:));
    x = x + alpha * p;
    r = r - alpha * Ap;
    if sum(r(:) .^ 2) < 1e-8 * bb
      break;
    end
    z = precondition(r);
    rn = sum(r(:) .* z(:));
    p = z + (rn / rz) * p;
    rz = rn;
  end
  pred = forward(x);
  e = mean((pred(scored) - y(scored)) .^ 2);
end

function v = valid(z, L, P, Q)
  v = z(L:P, L:Q);
end

function z = embed(r, L, P, Q)
  z = zeros(P, Q);
  z(L:P, L:Q) = r;
end

% D' D x for forward differences inside the grid.
function z = laplacian(x)
  dx = diff(x, 1, 2);
  dy = diff(x, 1, 1);
  z = zeros(size(x));
  z(:, 1:end - 1) = z(:, 1:end - 1) - dx;
  z(:, 2:end) = z(:, 2:end) + dx;
  z(1:end - 1, :) = z(1:end - 1, :) - dy;
  z(2:end, :) = z(2:end, :) + dy;
end
