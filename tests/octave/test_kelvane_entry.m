% Kelvane in Octave: shapes, messages, and a clean exit after refused calls
% and after the module is cleared.
1;
function both_outputs(varargin)
  [a, b] = Kelvane(varargin{:});
end

S = ones(19);
[a, b] = Kelvane(S, 15, 0, 101);
assert(size(a), [17 17 0]);
assert(size(b), [17 17 0]);
[a, b] = Kelvane(S, 5, 2, 101, 'MODE', 'hpr', 'mode', 'er');
assert(size(a), [7 7 2]);
assert(all(b(:) == 0));

expect_error(@() Kelvane(S, 5, 1), ...
  'four inputs required: powerSpectrum, kernelSize, numTries, numIterations');
expect_error(@() Kelvane(S, 5, 1, 200), ...
  'maximum two outputs: lastKernels, medianKernels');
expect_error(@() both_outputs(S, 5, 1, 200, 'bogus', 1), ...
  'Supported options: \[betaER,betaHIO,alphaRA1,alphaRA2,numIterationsHIO,numIterationsER,numRecentKernels,noiseThreshold\]');
expect_error(@() both_outputs(S, 5, 1, 200, 'mode', 'gs'), ...
  'Supported modes: \[er,hio,hio-er,hpr,raar\]');
expect_error(@() both_outputs(S, 5, 1, 200, 'initialGuess', ones(19, 18)), ...
  'dimensions of the initial guess and the power spectrum should match');
expect_error(@() both_outputs(single(S), 5, 1, 200), ...
  'powerSpectrum must be a real, full double matrix');
expect_error(@() both_outputs(sparse(S), 5, 1, 200), ...
  'powerSpectrum must be a real, full double matrix');
expect_error(@() both_outputs(S, NaN, 1, 200), ...
  'kernelSize must be a finite number');
expect_error(@() both_outputs(S, 15, 1e12, 200), ...
  'numTries must be a finite number');

clear Kelvane
[a, b] = Kelvane(S, 5, 3, 101);
assert(size(a), [7 7 3]);
clear Kelvane
disp('test_kelvane_entry: ok');
