% build_mex, the build for users without CMake: it compiles both modules
% with Octave's own mex from the source tree, and the modules it writes
% work on their own in a fresh Octave.
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
output = tempname();
previous = pwd();
cd(fullfile(root, 'toolbox'));
try
  evalc('build_mex(''outputFolder'', output)');
catch err
  cd(previous);
  error('build_mex failed: %s', err.message);
end
cd(previous);
for name = {'Kelvane', 'Torvish'}
  assert(exist(fullfile(output, [name{1} '.' mexext()]), 'file') == 3 || ...
         exist(fullfile(output, [name{1} '.' mexext()]), 'file') == 2, '%s was not built', name{1});
end

check = ['[a, b] = Kelvane(ones(19), 5, 2, 101); assert(size(a), [7 7 2]); ' ...
         'assert(isequaln(Torvish(2, 0, ones(4), true), [NaN NaN NaN NaN 4 4 4 4])); ' ...
         'assert(size(Torvish([1; 2], [2; 1], ones(8), ones(8))), [16 2]); ' ...
         'assert(strcmp(which(''Kelvane''), fullfile(''' output ''', [''Kelvane.'' mexext()])));'];
[status, shown] = system(sprintf('octave-cli --norc --no-history --no-window-system --path "%s" --eval "%s"', ...
                                 output, strrep(check, '"', '\"')));
assert(status == 0, 'the modules built by build_mex failed in a fresh Octave: %s', shown);
confirm_recursive_rmdir(false, 'local');
rmdir(output, 's');
disp('test_build_mex: ok');
