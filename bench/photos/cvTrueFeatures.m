function f = cvTrueFeatures(input, K, kEst, info, seed, deblurred, kTrue)
%CVTRUEFEATURES  The held-back pixels' test with the true kernel, for reference (a photosBench caseHook).
%   f = cvTrueFeatures(input, K, kEst, info, seed, deblurred, kTrue)
%
%   cvFeatures' 3 x 3 blocks with the estimate and with the true kernel, at
%   deblurImage's lambda and a tenth of it: does the test prefer the true
%   kernel to a failed estimate?  (It does not, mostly: bench/README.md.)

  warningState = warning('off', 'all');
  cleaner = onCleanup(@() warning(warningState));
  y = double(input) / 255;
  [H, W] = size(y);
  state = rand('state');
  rand('state', seed + 17);
  rand(H, W);
  b = rand(ceil(H / 3), ceil(W / 3)) < 0.2;
  rand('state', state);
  mask = logical(kron(b, true(3)));
  mask = mask(1:H, 1:W);
  interior = false(H, W);
  interior(K + 1:H - K, K + 1:W - K) = true;
  use = mask & interior;
  yin = y;  yin(mask) = NaN;
  Kt = size(kTrue, 1);
  kt = zeros(max(K, Kt));
  o = floor((size(kt, 1) - Kt) / 2);
  kt(o + 1:o + Kt, o + 1:o + Kt) = kTrue;
  f = struct();
  ks = {kEst, kt};
  names = {'Est', 'True'};
  for lambdaScale = [1 0.1]
    for j = 1:2
      lambda = lambdaScale * (1e-5 + 3 * info.noiseSigma ^ 2);
      x = deblurImage(yin, ks{j}, 'noiseSigma', info.noiseSigma, 'lambda', lambda);
      pred = conv2(x, ks{j}, 'same');
      f.(sprintf('blk%s%g', names{j}, lambdaScale * 10)) = mean((pred(use) - y(use)) .^ 2) / info.noiseSigma ^ 2;
    end
  end
end
