% Two terms of estimateKernel's refinement that tuning on photographs chose
% (bench/README.md, "Photographs"), each kept by one synthetic case that it
% measurably improves; both start from a given kernel at a single scale, a
% few seconds in all.  The scores without the term are those measured when
% it was taken out.
failures = {};

% The penalty on the kernel's differences: on a textured scene with 3 %
% noise, started from the true 15-pixel stroke, the stroke stays whole
% (0.79); without the penalty it breaks into beads (0.59).
k = strokeKernel(15, [2 12 1; 5 5 2; 10 9 1; 14 3 1.5], 0);
scene = syntheticScene(140, 2, 0.08);
y = conv2(scene, k, 'valid') + 0.03 * randn(126);
score = kernelRecoveryScore(k, estimateKernel(y, 15, 'initialKernels', k, 'scales', 1));
if score < 0.69
  failures{end + 1} = sprintf('a noisy textured scene broke the stroke: score %.3f (0.79 expected)', score);
end

% The over-relaxed kernel steps at the finest scale: from a smoothed 19-pixel
% stroke, the two kernel steps of one alternation (half as many again at
% the finest scale) reach 0.74; plain steps reach 0.65.
k = strokeKernel(19, [3 15 1; 6 6 1; 11 3 2; 16 5 1; 17 9 0.8], 0);
scene = syntheticScene(140, 1, 0.08);
y = conv2(scene, k, 'valid') + 0.01 * randn(122);
g = exp(-(-3:3) .^ 2 / (2 * 4 ^ 2));
g = g / sum(g);
score = kernelRecoveryScore(k, estimateKernel(y, 19, 'initialKernels', conv2(g, g, k, 'same'), 'scales', 1, ...
                                              'numIterations', 1));
if score < 0.70
  failures{end + 1} = sprintf('from a smoothed start the kernel caught up too little: score %.3f (0.74 expected)', ...
                              score);
end

reportFailures(failures, 'test_refinementQuality');
