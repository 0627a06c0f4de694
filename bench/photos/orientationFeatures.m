function f = orientationFeatures(input, K, kEst, info, seed, deblurred, varargin)
%ORIENTATIONFEATURES  How many directions the photograph's edges run in, as a test of trust (a photosBench caseHook).
%   f = orientationFeatures(input, K, kEst, info, seed, deblurred)
%
%   A kernel is fixed only across edges: where a photograph's edges all run
%   one way, its extent along them is not seen.  Of the gradients well above
%   the noise (c sigma, c = 3, 5, 10), of the blurred input and of the image
%   deblurred with the estimate, a kernel's width of border left out: their
%   count per kernel pixel (edgesPerTap*), and the share of their energy in
%   the weakest of eight orientation bins (minBin*) and the eigenvalue ratio
%   of their structure tensor (eigRatio*).

  sigma = info.noiseSigma;
  images = struct('In', double(input) / 255, 'Out', double(deblurred));
  f = struct();
  for name = fieldnames(images)'
    x = images.(name{1});
    x = x(K + 1:end - K, K + 1:end - K);
    gx = x(1:end - 1, 2:end) - x(1:end - 1, 1:end - 1);
    gy = x(2:end, 1:end - 1) - x(1:end - 1, 1:end - 1);
    for c = [3 5 10]
      m = gx .^ 2 + gy .^ 2 > (c * sigma) ^ 2 * 2;
      tag = sprintf('%s%d', name{1}, c);
      f.(['edgesPerTap' tag]) = sum(m(:)) / K ^ 2;
      if sum(m(:)) < 10
        f.(['minBin' tag]) = 0;
        f.(['eigRatio' tag]) = 0;
        continue;
      end
      w = gx(m) .^ 2 + gy(m) .^ 2;
      theta = mod(atan2(gy(m), gx(m)), pi);
      h = accumarray(min(8, floor(theta / (pi / 8)) + 1), w, [8 1]);
      f.(['minBin' tag]) = min(h) / sum(h);
      T = [sum(gx(m) .^ 2), sum(gx(m) .* gy(m)); sum(gx(m) .* gy(m)), sum(gy(m) .^ 2)];
      e = eig(T);
      f.(['eigRatio' tag]) = e(1) / e(2);
    end
  end
end
