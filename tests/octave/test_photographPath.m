% Choices of estimateKernel and deblurImage seen through their interface,
% each on a case where a wrong choice shows: the window that region or
% maxSide sets, the number of starts, no near copies among the starts, and
% deblurImage's shrinkage at alpha = 1.
failures = {};

% ---- region: the refinement sees only the window it is given ----
% The centre of the photograph is blurred by one stroke, the rest by
% another; started from both, the estimate follows the part it is shown
% (the central 64 x 64 window, named, or the whole image).
scene = syntheticScene(200, 1);
inner = strokeKernel(9, [2 7 1; 4 3 2; 8 4 1], 0);
outer = strokeKernel(9, [2 2 1; 5 8 1; 8 3 1], 0);
y = conv2(scene, outer, 'same');
centre = conv2(scene, inner, 'same');
y(61:140, 61:140) = centre(61:140, 61:140);
randn('state', 2);
y = y + 0.005 * randn(size(y));
starts = cat(3, inner, outer);
for case_ = {{'region', [69 69 64 64]}, inner, outer, 'the inner'; {'maxSide', Inf}, outer, inner, 'the outer'}'
  [window, shown, other, part] = case_{:};
  % Three alternations: after one, the energies of the two strokes over the
  % whole image lie within 2e-4 of each other, and rounding picks either.
  kernel = estimateKernel(y, 9, 'initialKernels', starts, 'scales', 1, 'numIterations', 3, window{:});
  scores = [kernelRecoveryScore(shown, kernel), kernelRecoveryScore(other, kernel)];
  if ~(scores(1) > scores(2) + 0.1)
    failures{end + 1} = sprintf('%s %s: the estimate does not follow %s stroke (%.3f against %.3f)', ...
                                window{1}, mat2str(window{2}), part, scores);
  end
end

% ---- numStarts, and no near copies among the starts ----
% A straight stroke, whose spectrum most tries solve: many tries give the
% same kernel, shifted or turned, and only one of them may become a start.
scene = syntheticScene(128, 5);
k = strokeKernel(9, [2 5; 8 5], 0);
randn('state', 5);
y = conv2(scene, k, 'valid') + 0.01 * randn(120);
quick = {'scales', 1, 'numIterations', 1, 'seed', 1};
[~, info] = estimateKernel(y, 9, 'numTries', 32, 'numStarts', 1, quick{:});
if size(info.starts, 3) ~= 2
  failures{end + 1} = sprintf('numStarts 1 refined %d candidates, not one start and its turn', ...
                              size(info.starts, 3));
end
[~, info] = estimateKernel(y, 9, 'numTries', 32, 'numStarts', 3, quick{:});
if size(info.starts, 3) > 6
  failures{end + 1} = sprintf('numStarts 3 refined %d candidates', size(info.starts, 3));
end
for a = 1:2:size(info.starts, 3)
  for b = a + 2:2:size(info.starts, 3)
    score = kernelRecoveryScore(info.starts(:, :, a), info.starts(:, :, b));
    if score > 0.95
      failures{end + 1} = sprintf('starts %d and %d are near copies (score %.3f)', (a + 1) / 2, (b + 1) / 2, score);
    end
  end
end
% More starts than tries: as many as the tries give.
[~, info] = estimateKernel(y, 9, 'numTries', 2, 'numStarts', 5, quick{:});
if size(info.starts, 3) > 4
  failures{end + 1} = sprintf('numStarts 5 of 2 tries refined %d candidates', size(info.starts, 3));
end

% ---- deblurImage at alpha = 1: total variation ----
% Without blur (the kernel 1), total-variation denoising lowers a square of
% side w standing alone by lambda times its perimeter over its area, 4
% lambda / w, with the differences taken along rows and columns as here.
% The splitting, stopped after its steps, smooths somewhat more: within a
% factor 2 of that, never below half.
x = zeros(64);  x(23:42, 23:42) = 1;
for lambda = [0.01 0.05 0.1]
  s = deblurImage(x, 1, 'alpha', 1, 'lambda', lambda);
  drop = 1 - mean(mean(s(23:42, 23:42)));
  if ~(drop > 0.5 * 4 * lambda / 20 && drop < 2 * 4 * lambda / 20)
    failures{end + 1} = sprintf('alpha 1, lambda %g: the square lost %.4f, total variation takes %.4f', ...
                                lambda, drop, 4 * lambda / 20);
  end
end

reportFailures(failures, 'test_photographPath');
