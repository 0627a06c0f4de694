function sigma = estimateNoise(y)
  y = y(:, :, 1);
  [H, W] = size(y);
  H = 2 * floor(H / 2);
  W = 2 * floor(W / 2);
  d = (y(1:2:H, 1:2:W) - y(1:2:H, 2:2:W) - y(2:2:H, 1:2:W) + y(2:2:H, 2:2:W)) / 2;
  d = d(~isnan(d));
  sigma = median(abs(d)) / 0.6745;
end

