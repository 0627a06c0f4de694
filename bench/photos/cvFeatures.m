function f = cvFeatures(input, K, kEst, info, seed, deblurred, varargin)
%CVFEATURES  The prediction of held-back pixels as a test of an estimate (a photosBench caseHook).
%   f = cvFeatures(input, K, kEst, info, seed, deblurred)
%
%   A fifth of the pixels (pix*), or of 3 x 3 blocks (blk*), held back; the
%   rest deblurred by deblurImage with the estimate (*Est) and with no blur
%   (*Point); each result blurred by its kernel predicts the held-back
%   pixels: mean squared errors over the noise variance, their ratio
%   (*Ratio), and the seconds of one deblurring.  The verdict's fourth test
%   is blkRatio, in the core.

  warningState = warning('off', 'all');
  cleaner = onCleanup(@() warning(warningState));
  y = double(input) / 255;
  [H, W] = size(y);
  state = rand('state');
  rand('state', seed + 17);
  point = zeros(K); point(floor(K / 2) + 1, floor(K / 2) + 1) = 1;
  interior = false(H, W);
  interior(K + 1:H - K, K + 1:W - K) = true;
  f = struct();
  patterns = {'pix', 'blk'};
  for p = 1:2
    if p == 1
      mask = rand(H, W) < 0.2;
    else
      b = rand(ceil(H / 3), ceil(W / 3)) < 0.2;
      mask = kron(b, true(3));
      mask = logical(mask(1:H, 1:W));
    end
    yin = y;
    yin(mask) = NaN;
    use = mask & interior;
    names = {'Est', 'Point'};
    ks = {kEst, point};
    t = tic();
    for j = 1:2
      x = deblurImage(yin, ks{j}, 'noiseSigma', info.noiseSigma);
      pred = conv2(x, ks{j}, 'same');
      f.([patterns{p} names{j}]) = mean((pred(use) - y(use)) .^ 2) / info.noiseSigma ^ 2;
      if j == 1
        f.(['seconds' patterns{p}]) = toc(t);
      end
    end
    f.([patterns{p} 'Ratio']) = f.([patterns{p} 'Est']) / f.([patterns{p} 'Point']);
  end
  rand('state', state);
end
