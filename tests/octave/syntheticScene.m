% A scene of discs and boxes of random grey levels on a grey ground (the
% ideal of the L0 prior), side x side, repeatable by its seed; 'texture'
% adds fine random texture of the given strength on top.
function scene = syntheticScene(side, seed, texture)
  if nargin < 3
    texture = 0;
  end
  rand('state', seed);
  randn('state', seed);
  [cols, rows] = meshgrid(1:side);
  scene = 0.3 * ones(side);
  for s = 1:round(20 * (side / 140) ^ 2)
    c = 8 + (side - 16) * rand(1, 2);  r = 4 + 12 * rand();
    if mod(s, 2)
      scene((rows - c(1)) .^ 2 + (cols - c(2)) .^ 2 < r ^ 2) = rand();
    else
      scene(abs(rows - c(1)) < r & abs(cols - c(2)) < 0.6 * r) = rand();
    end
  end
  if texture > 0
    t = conv2(randn(side + 4), ones(3) / 9, 'valid');
    scene = scene + texture * t(1:side, 1:side);
  end
end
