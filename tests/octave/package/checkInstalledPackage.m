function checkInstalledPackage(tarball, readme)
% checkInstalledPackage(tarball, readme): installs the Octave package from
% tarball into a scratch prefix, as a user would with no build tree around,
% and checks it there: pkg load, where the functions come from, help,
% lookfor, the in-file tests of every function, the Octave examples of
% readme, and that pkg uninstall removes it.  Errors on the first failure.
  scratch = tempname();
  mkdir(scratch);
  cleanup = onCleanup(@() removeFolder(scratch));
  prefix = fullfile(scratch, 'packages');
  pkg('prefix', prefix, prefix);
  pkg('local_list', fullfile(scratch, 'octave_packages'));
  pkg('global_list', fullfile(scratch, 'octave_packages_global'));
  cd(scratch);

  printf('pkg install %s\n', tarball);
  pkg('install', '-local', tarball);
  pkg('load', 'kelvane');
  listed = pkg('list', 'kelvane');
  assert(numel(listed) == 1, 'pkg list does not show kelvane');
  installed = listed{1}.dir;
  assert(strncmp(installed, prefix, numel(prefix)), 'installed in %s, not under %s', installed, prefix);

  % Every function is the package's own, the modules compiled.
  listing = dir(fullfile(installed, '*.m'));
  names = regexprep({listing.name}, '\.m$', '');
  for name = names
    assert(strncmp(which(name{1}), installed, numel(installed)), '%s comes from %s', name{1}, which(name{1}));
  end
  assert(exist('Kelvane'), 3);
  assert(exist('Torvish'), 3);

  % help kelvane (the package's name) shows the toolbox; lookfor finds the
  % modules by the words of their first help line.
  shown = evalc('help kelvane');
  for name = names
    assert(~isempty(regexp(shown, ['\n\s+' name{1} '\s+- '], 'once')), 'help kelvane does not list %s', name{1});
  end
  assert(~isempty(strfind(evalc('help Kelvane'), 'KELVANE')));
  assert(~isempty(regexp(evalc('lookfor projection'), '(^|\n)Torvish\s', 'once')), 'lookfor projection: no Torvish');
  found = evalc('lookfor kernel');
  for name = {'Kelvane', 'rankKernels', 'kernelPowerSpectrum'}
    assert(~isempty(regexp(found, ['(^|\n)' name{1} '\s'], 'once')), 'lookfor kernel: no %s', name{1});
  end

  % The tests in every m-file of the package.
  private = dir(fullfile(installed, 'private', '*.m'));
  testNames = [names, regexprep(strcat('private/', {private.name}), '\.m$', ''), {'Contents'}];
  for name = testNames
    [passed, total] = test(name{1}, 'quiet', stdout);
    printf('test %s: %d of %d passed\n', name{1}, passed, total);
    assert(total > 0 && passed == total, 'test %s failed', name{1});
  end

  % Every Octave example of the README.
  text = fileread(readme);
  examples = regexp(text, '```octave\n(.*?)```', 'tokens');
  assert(~isempty(examples), 'no Octave examples in %s', readme);
  for e = 1:numel(examples)
    runExample(examples{e}{1});
  end
  printf('%d README examples ran\n', numel(examples));

  pkg('unload', 'kelvane');
  pkg('uninstall', '-local', 'kelvane');
  assert(~exist(installed, 'dir'), 'pkg uninstall left %s', installed);
  assert(isempty(pkg('list')), 'pkg uninstall left the package listed');
  assert(exist('rankKernels') == 0, 'rankKernels is still found');
  disp('checkInstalledPackage: ok');
end

function runExample(code)
  evalc(code);                       % a workspace of its own
end

function removeFolder(folder)
  cd(tempdir());
  confirm_recursive_rmdir(false, 'local');
  if exist(folder, 'dir')
    rmdir(folder, 's');
  end
end
